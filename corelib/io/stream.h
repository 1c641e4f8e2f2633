#pragma once
// The abstract byte stream of the core library, with a few conveniences built on its operations.
#include <cstdint>
#include <string>

#include <boost/shared_ptr.hpp>

#include "corelib/object.h"

namespace zr::io {

// Seek origins; any other value counts as Begin.
enum SeekOrigin : int32_t { SeekBegin = 0, SeekCurrent = 1, SeekEnd = 2 };

class IStream : public Object {
  public:
    IStream() = default;
    IStream(const IStream&) = delete;
    IStream& operator=(const IStream&) = delete;
    ~IStream() override = default;

    virtual bool isOpen() const = 0;
    virtual bool close() = 0;
    virtual uint32_t read(void* destination, uint32_t count) = 0;
    virtual uint32_t write(const void* source, uint32_t count) = 0;
    virtual bool seek(int64_t offset, int32_t origin) = 0;
    virtual int64_t tell() = 0;
    virtual int64_t size() = 0;
    virtual bool flush() = 0;

    // read / write, then back to where the stream stood when anything moved.
    uint32_t peek(void* destination, uint32_t count);
    uint32_t poke(const void* source, uint32_t count);
    int64_t remaining() { return size() - tell(); }
    // One line without its "\n"; every carriage return is dropped. False when no byte could be read.
    bool readLine(std::string& out);
    bool rewind() { return seek(0, SeekBegin); }
    bool seekEnd() { return seek(0, SeekEnd); }
};

using StreamPtr = boost::shared_ptr<IStream>;

}  // namespace zr::io
