#pragma once
// The core library's one exception type: a message with the place it was thrown from.
#include <cstdint>
#include <exception>
#include <string>

#include <fmt/format.h>

namespace zr {

class Exception : public std::exception {
public:
    Exception() = default;
    Exception(std::string message, std::string file, int32_t line, std::string function)
        : message_(std::move(message)), file_(std::move(file)), line_(line), function_(std::move(function)) {}

    // The message alone, without file, line or function.
    const char* what() const noexcept override { return message_.c_str(); }

    void set(std::string message, std::string file, int32_t line, std::string function) {
        message_ = std::move(message);
        file_ = std::move(file);
        line_ = line;
        function_ = std::move(function);
    }

    const std::string& message() const { return message_; }
    const std::string& file() const { return file_; }
    int32_t line() const { return line_; }
    const std::string& function() const { return function_; }

private:
    std::string message_;
    std::string file_;
    int32_t line_ = 0;
    std::string function_;
};

}  // namespace zr

// Throws zr::Exception with a "{}"-formatted message and the throwing place.
#define ZR_THROW(...) \
    throw ::zr::Exception(::fmt::format(__VA_ARGS__), __FILE__, __LINE__, __PRETTY_FUNCTION__)
