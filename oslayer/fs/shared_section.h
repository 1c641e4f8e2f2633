#pragma once
// A named, memory-backed section: zero-filled memory that lives in the page file (POSIX shared memory)
// rather than the heap, mapped whole into the process. Another process of the same user opens it by its
// name while the creator holds it; the creator removes the name when it lets the section go.
//
// Names live in one namespace per machine. KOA_SHM_PREFIX, when set, is put before every name, so that
// programs running side by side (tests, simulators) keep their sections apart; a program and the
// helper programs it starts inherit the same prefix.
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
        bool create = true;  // creating (or opening) the memory file (else mapping it)
        int error = 0;
    };

    // The section, or null with `failure` set. A stale section of the same name is replaced; whoever
    // still maps it keeps its memory.
    static std::unique_ptr<SharedSection> Create(const std::string& name, size_t size, Failure& failure);
    // Another holder's section, mapped read-only, or null with `failure` set.
    static std::unique_ptr<const SharedSection> Open(const std::string& name, Failure& failure);
    // Gives the section another name, so that its memory serves again under it; a stale section of that
    // name is replaced. False (the section keeps its name) when the old name is no longer this section's
    // or the system refuses: the caller then makes a new section.
    bool Rename(const std::string& name);
    ~SharedSection();
    SharedSection(const SharedSection&) = delete;
    SharedSection& operator=(const SharedSection&) = delete;

    std::span<uint8_t> View() { return {data_, size_}; }
    std::span<const uint8_t> View() const { return {data_, size_}; }
    const std::string& Name() const { return name_; }

    // The system name of a section name: "/" + prefix + name, any '/' in them replaced by '_'.
    static std::string SystemName(const std::string& name);

  private:
    SharedSection(std::string name, int fd, uint8_t* data, size_t size, bool owner);
    std::string name_;
    int fd_;
    uint8_t* data_;
    size_t size_;
    bool owner_;
};

}  // namespace os
