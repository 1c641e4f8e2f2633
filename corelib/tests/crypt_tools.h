#pragma once
// Helpers of the crypt and io tests: a scratch folder, whole-file access and independent command-line
// tools (coreutils digests, openssl) run with an argument vector.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corelib/crypt/crypt_manager.h"
#include "corelib/io/buffer.h"
#include "corelib/system/platform_manager.h"

extern char** environ;

namespace koa_test {

// The platform layer that file streams work through, for the test's duration (when no other part of
// the test has created it).
class PlatformScope {
  public:
    PlatformScope() {
        if (!zr::system::PlatformManager::hasInstance()) {
            new zr::Singleton<zr::system::PlatformManager>::DynamicAccessor();
            created_ = true;
        }
    }
    ~PlatformScope() {
        if (created_) zr::Singleton<zr::system::PlatformManager>::destroyInstance();
    }
    PlatformScope(const PlatformScope&) = delete;
    PlatformScope& operator=(const PlatformScope&) = delete;

  private:
    bool created_ = false;
};

// A fresh folder under the system's temporary folder, removed with everything in it, and the platform
// layer that file streams need.
class ScratchDir {
  public:
    ScratchDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "koa-crypt-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~ScratchDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

  private:
    PlatformScope platform_;
    std::filesystem::path path_;
};

inline void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct ToolResult {
    int exitCode = -1;
    std::string output;  // standard output and standard error together
};

// Runs a program found on PATH with the arguments and collects what it prints.
inline ToolResult runTool(const std::vector<std::string>& args) {
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 2);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeEnds[1]);
    ToolResult result;
    char chunk[4096];
    for (ssize_t n; (n = read(pipeEnds[0], chunk, sizeof chunk)) > 0;) result.output.append(chunk, n);
    close(pipeEnds[0]);
    if (spawned != 0) return result;
    int status = 0;
    waitpid(pid, &status, 0);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// The first whitespace-separated word of a tool's output (the digest of "sha256sum file").
inline std::string firstWord(const std::string& text) {
    return text.substr(0, text.find_first_of(" \t\n"));
}

inline std::string toLower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

inline std::string bytesOf(const uint8_t* data, uint32_t size) {
    return size == 0 ? std::string() : std::string(reinterpret_cast<const char*>(data), size);
}

inline std::string contents(const zr::io::Buffer& b) {
    return bytesOf(b.data(), b.size());
}

inline uint32_t size32(const std::string& s) {
    return static_cast<uint32_t>(s.size());
}

inline zr::crypt::CryptManager& manager() {
    return *zr::crypt::CryptManager::instance();
}

}  // namespace koa_test
