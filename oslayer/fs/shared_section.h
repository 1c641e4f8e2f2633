#pragma once
// A named, memory-backed section: zero-filled memory that lives in the page file (an anonymous memory
// file) rather than the heap, mapped whole into the process. The name labels the memory for diagnosis
// (it shows in /proc/<pid>/maps); it does not make it reachable from other processes.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace os {

class SharedSection {
  public:
    // Which step failed, with the system error number.
    struct Failure {
        bool create = true;  // creating the memory file (else mapping it)
        int error = 0;
    };

    // The section, or null with `failure` set.
    static std::unique_ptr<SharedSection> Create(const std::string& name, size_t size, Failure& failure);
    ~SharedSection();
    SharedSection(const SharedSection&) = delete;
    SharedSection& operator=(const SharedSection&) = delete;

    std::span<uint8_t> View() { return {data_, size_}; }
    std::span<const uint8_t> View() const { return {data_, size_}; }
    const std::string& Name() const { return name_; }

  private:
    SharedSection(std::string name, int fd, uint8_t* data, size_t size);
    std::string name_;
    int fd_;
    uint8_t* data_;
    size_t size_;
};

}  // namespace os
