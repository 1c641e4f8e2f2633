#pragma once
// zr::io::File: the byte stream over a C run-time file of the platform layer. Files open only while
// the core library runs (its platform exists between core_initialize and core_finalize).
#include <cstdint>
#include <cstdio>
#include <string>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "corelib/io/stream.h"

namespace zr::io {

class File : public IStream {
  public:
    // Mode flags of open.
    enum Mode : uint32_t { Read = 0x01, Write = 0x02, Append = 0x04, Text = 0x10 };
    // Byte-order marks of writeBom.
    enum Bom : int32_t { BomUtf8 = 0, BomUtf16LE = 1 };
    // Largest piece moved by one call of the C run-time.
    static constexpr uint32_t kPieceSize = 0x100000;

    File() = default;
    // A failed open leaves the file closed.
    File(const std::wstring& path, uint32_t mode) { open(path, mode); }
    File(const std::string& path, uint32_t mode) { open(path, mode); }
    ~File() override { close(); }

    bool isOpen() const override { return handle_ != nullptr; }
    bool close() override;
    uint32_t read(void* destination, uint32_t count) override;
    uint32_t write(const void* source, uint32_t count) override;
    bool seek(int64_t offset, int32_t origin) override;
    int64_t tell() override;
    int64_t size() override;
    bool flush() override;

    virtual bool open(const std::wstring& path, uint32_t mode);
    // The 8-bit path is UTF-8, the file system's own encoding.
    virtual bool open(const std::string& path, uint32_t mode);
    virtual bool writeBom(int32_t kind);
    virtual bool eof();

    // Creation (the status change time where the file system keeps no birth time), modification and
    // access times in whole seconds since 1970-01-01 UTC; each output may be null.
    bool fileTimes(boost::posix_time::ptime* creation, boost::posix_time::ptime* modification,
                   boost::posix_time::ptime* access);
    static bool fileTimes(const std::string& path, boost::posix_time::ptime* creation,
                          boost::posix_time::ptime* modification, boost::posix_time::ptime* access);

    // The C run-time mode text of the flags ("r", "w+b" ...); empty when neither read nor write is set.
    static std::string modeText(uint32_t mode);

  private:
    std::FILE* handle_ = nullptr;
};

}  // namespace zr::io
