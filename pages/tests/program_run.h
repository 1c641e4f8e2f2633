#pragma once
// What the tests of whole program runs read of a run: the lines of the program's logs (and of a
// simulator's output kept in Logs/), the event history, and a bounded poll.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace program_run {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The text of every line of the program's logs and of the simulator's output, without the time.
inline std::vector<std::string> Lines() {
    std::vector<std::string> lines;
    std::error_code ec;
    for (fs::directory_iterator it("Logs", ec), end; !ec && it != end; it.increment(ec)) {
        std::ifstream in(it->path(), std::ios::binary);
        for (std::string line; std::getline(in, line);) {
            std::erase(line, '\0');
            if (!line.empty() && line.back() == '\r') line.pop_back();
            const size_t text = line.find(' ', line.find(' ') + 1);
            lines.push_back(text == std::string::npos ? line : line.substr(text + 1));
        }
    }
    return lines;
}

inline bool Has(const std::string& line) {
    const std::vector<std::string> lines = Lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

inline bool StartsWith(const std::string& prefix) {
    const std::vector<std::string> lines = Lines();
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.starts_with(prefix); });
}

// Whether the event history (written as each event comes, unlike the log) holds the text.
inline bool InHistory(const std::string& text) {
    std::ifstream in("events.log", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return bytes.find(text) != std::string::npos;
}

// Whether the log holds the lines in this order (other lines between them).
inline void ExpectInOrder(std::initializer_list<const char*> expected) {
    const std::vector<std::string> lines = Lines();
    auto at = lines.begin();
    for (const char* line : expected) {
        at = std::find(at, lines.end(), line);
        ASSERT_NE(at, lines.end()) << "missing or out of order: " << line;
    }
}

// Polls until the condition holds, for at most `limit` (far above what a loaded machine needs).
template <typename Condition>
bool Within(std::chrono::seconds limit, Condition&& condition) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

}  // namespace program_run
