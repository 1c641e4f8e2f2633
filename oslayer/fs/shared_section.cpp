#include "oslayer/fs/shared_section.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

namespace os {

std::unique_ptr<SharedSection> SharedSection::Create(const std::string& name, size_t size, Failure& failure) {
    const int fd = ::memfd_create(name.c_str(), MFD_CLOEXEC);
    if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0) {
        failure = {true, errno};
        if (fd >= 0) ::close(fd);
        return nullptr;
    }
    void* data =
        size ? ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd, 0) : MAP_FAILED;
    if (data == MAP_FAILED) {
        failure = {false, size ? errno : EINVAL};
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<SharedSection>(new SharedSection(name, fd, static_cast<uint8_t*>(data), size));
}

SharedSection::SharedSection(std::string name, int fd, uint8_t* data, size_t size)
    : name_(std::move(name)), fd_(fd), data_(data), size_(size) {}

SharedSection::~SharedSection() {
    ::munmap(data_, size_);
    ::close(fd_);
}

}  // namespace os
