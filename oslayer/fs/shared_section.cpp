/*
 * Creates, opens, renames and removes named POSIX shared memory, with each name built by
 * SystemName from the environment prefix and the section name. Create makes a new file, sizes it
 * and maps it for writing; Open maps an existing one read-only at the size it finds. Only a
 * creating object may rename or unlink, and only while the name still leads to its own inode. As
 * the prefix is read afresh at each call, KOA_SHM_PREFIX has to stay the same while a section is
 * held, or its name is no longer found.
 */
#include "oslayer/fs/shared_section.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string_view>

namespace os {

namespace {

constexpr mode_t kMode = 0600;
// Where POSIX shared memory lives as files.
constexpr const char* kSectionFolder = "/dev/shm";

int CreateFile(const std::string& systemName) {
    // O_EXCL makes sure that the file is new, so no old content or size is taken over.
    int fd = ::shm_open(systemName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, kMode);
    if (fd < 0 && errno == EEXIST) {
        // Left by a crashed program or a holder from before: its memory stays with whoever maps it.
        ::shm_unlink(systemName.c_str());
        fd = ::shm_open(systemName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, kMode);
    }
    return fd;
}

// True when the name still refers to the memory file `fd` (and not to a newer section of that name).
bool NameIsOurs(const std::string& systemName, int fd) {
    struct stat mine {};
    struct stat named {};
    const int other = ::shm_open(systemName.c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (other < 0) return false;
    // Inode numbers are unique only within one device, hence both are compared.
    const bool same = ::fstat(fd, &mine) == 0 && ::fstat(other, &named) == 0 && mine.st_ino == named.st_ino &&
                      mine.st_dev == named.st_dev;
    ::close(other);
    return same;
}

// POSIX shared memory lives as files in /dev/shm: a rename there keeps the memory and its mappings.
std::string FilePath(const std::string& systemName) {
    std::string path(kSectionFolder);
    path.append(systemName);
    return path;
}

std::string ProcessPrefix(const std::string& program, pid_t pid) {
    return program + "." + std::to_string(pid) + ".";
}

// The process id of a name "<program>.<pid>.<stem>…"; nothing for any other name.
std::optional<pid_t> OwnerOf(std::string_view name, const std::string& program, const std::string& stem) {
    // With program "koa" and stem "log", "koa.412.log1" gives 412; "koa.x.log1" and "koa.412.tmp"
    // give nothing.
    if (!name.starts_with(program + ".")) return std::nullopt;
    name.remove_prefix(program.size() + 1);
    const size_t dot = name.find('.');
    if (dot == std::string_view::npos || dot == 0 || !name.substr(dot + 1).starts_with(stem))
        return std::nullopt;
    pid_t pid = 0;
    const auto [end, error] = std::from_chars(name.data(), name.data() + dot, pid);
    // The digits must reach right up to the dot. Zero and negative ids are refused because kill()
    // would take them for process groups.
    if (error != std::errc() || end != name.data() + dot || pid <= 0) return std::nullopt;
    return pid;
}

bool ProcessRuns(pid_t pid) {
    // Signal 0 delivers nothing and only checks the target. EPERM means that the process exists
    // but belongs to someone else, so it still counts as running.
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

}  // namespace

std::string SharedSection::SystemName(const std::string& name) {
    const char* prefix = std::getenv("KOA_SHM_PREFIX");
    std::string out("/");
    out.append(prefix ? prefix : "").append(name);
    // Starts after the first character to keep the leading slash, the only one a portable shared
    // memory name may hold: prefix "a/" and name "b" give "/a_b".
    std::replace(out.begin() + 1, out.end(), '/', '_');
    return out;
}

std::string SharedSection::UseProcessPrefix(const std::string& program) {
    // A variable that is set but empty also counts as given and is left alone.
    if (const char* given = std::getenv("KOA_SHM_PREFIX")) return given;
    const std::string prefix = ProcessPrefix(program, ::getpid());
    ::setenv("KOA_SHM_PREFIX", prefix.c_str(), 1);
    return prefix;
}

int SharedSection::RemoveLeftovers(const std::string& program, const std::string& stem) {
    const char* current = std::getenv("KOA_SHM_PREFIX");
    const std::string prefix = current != nullptr ? current : "";
    // A prefix made by UseProcessPrefix in this very process is not a given one, so the function
    // may be called before or after it.
    const bool given = !prefix.empty() && prefix != ProcessPrefix(program, ::getpid());
    // Directory entries carry no leading slash, so it is cut off before the comparison.
    const std::string givenNames = SystemName(stem).substr(1);  // the prefix and the stem as files
    int removed = 0;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(kSectionFolder, ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        const std::optional<pid_t> owner = OwnerOf(name, program, stem);
        // Under a given prefix no process id is checked, so sections of running programs with that
        // prefix and stem go too. Call it before making sections of one's own.
        const bool left = given ? name.starts_with(givenNames) : owner && !ProcessRuns(*owner);
        // An entry that cannot be unlinked is skipped and not counted.
        if (left && ::shm_unlink(("/" + name).c_str()) == 0) ++removed;
    }
    return removed;
}

std::unique_ptr<SharedSection> SharedSection::Create(const std::string& name, size_t size, Failure& failure) {
    const std::string systemName = SystemName(name);
    const int fd = CreateFile(systemName);
    // Growing the new, empty file with ftruncate is what fills the section with zeros.
    if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0) {
        // errno is saved first, since the close and unlink below may overwrite it.
        failure = {true, errno};
        if (fd >= 0) {
            ::close(fd);
            ::shm_unlink(systemName.c_str());
        }
        return nullptr;
    }
    // mmap refuses a length of zero, so an empty section is turned into a mapping failure with
    // EINVAL. MAP_POPULATE has the pages brought in now rather than at the first access.
    void* data =
        size ? ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd, 0) : MAP_FAILED;
    if (data == MAP_FAILED) {
        failure = {false, size ? errno : EINVAL};
        ::close(fd);
        ::shm_unlink(systemName.c_str());
        return nullptr;
    }
    return std::unique_ptr<SharedSection>(
        new SharedSection(name, fd, static_cast<uint8_t*>(data), size, true));
}

std::unique_ptr<const SharedSection> SharedSection::Open(const std::string& name, Failure& failure) {
    const int fd = ::shm_open(SystemName(name).c_str(), O_RDONLY | O_CLOEXEC, 0);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        failure = {true, errno};
        if (fd >= 0) ::close(fd);
        return nullptr;
    }
    // The size comes from the file, so the opener need not know what the creator asked for.
    const auto size = static_cast<size_t>(st.st_size);
    void* data = size ? ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0) : MAP_FAILED;
    if (data == MAP_FAILED) {
        failure = {false, size ? errno : EINVAL};
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<const SharedSection>(
        new SharedSection(name, fd, static_cast<uint8_t*>(data), size, false));
}

bool SharedSection::Rename(const std::string& name) {
    const std::string from = SystemName(name_), to = SystemName(name);
    // Without the inode check, a newer section that took over the old name would be moved instead.
    if (!owner_ || !NameIsOurs(from, fd_)) return false;
    // rename() replaces an existing target in one step, and the descriptor and mapping stay valid
    // throughout.
    if (std::rename(FilePath(from).c_str(), FilePath(to).c_str()) != 0) return false;
    name_ = name;
    return true;
}

SharedSection::SharedSection(std::string name, int fd, uint8_t* data, size_t size, bool owner)
    : name_(std::move(name)), fd_(fd), data_(data), size_(size), owner_(owner) {}

SharedSection::~SharedSection() {
    ::munmap(data_, size_);
    if (owner_) {
        const std::string systemName = SystemName(name_);
        // If another creator has replaced the name since, it is left in place and only this
        // object's mapping and descriptor go.
        if (NameIsOurs(systemName, fd_)) ::shm_unlink(systemName.c_str());
    }
    ::close(fd_);
}

}  // namespace os
