#pragma once
// A named, memory-backed section: zero-filled memory that lives in the page file (POSIX shared memory)
// rather than the heap, mapped whole into the process. Another process of the same user opens it by its
// name while the creator holds it; the creator removes the name when it lets the section go.
//
// Names live in one namespace per machine. KOA_SHM_PREFIX, when set, is put before every name, so that
// programs running side by side keep their sections apart; a program and the helper programs it starts
// inherit the same prefix. A program that makes sections gives itself a prefix of its own at its start
// (UseProcessPrefix) unless one is given, and removes what a crashed run left (RemoveLeftovers).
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
    // Without KOA_SHM_PREFIX, sets it to "<program>.<process id>." for this process and the programs it
    // starts, so that two runs never meet in their sections. Call before any other thread runs (it
    // changes the environment). The prefix in use.
    static std::string UseProcessPrefix(const std::string& program);
    // Removes the sections named `stem`… that an earlier run left when it ended without letting them go:
    // under a prefix given in KOA_SHM_PREFIX (other than this process's own), every such name; under the
    // per-process prefixes of `program`, those of processes that no longer run. The count removed.
    static int RemoveLeftovers(const std::string& program, const std::string& stem);

  private:
    SharedSection(std::string name, int fd, uint8_t* data, size_t size, bool owner);
    std::string name_;
    int fd_;
    uint8_t* data_;
    size_t size_;
    bool owner_;
};

}  // namespace os
