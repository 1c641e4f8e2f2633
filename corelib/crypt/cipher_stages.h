#pragma once
// Pipeline stages that connect the core library's byte types to the cipher library: sinks into a
// zr::io::Buffer or a zr::io::IStream, sources over a Buffer, a Block or an IStream, and a filter that
// drops PEM boundary lines.
#include <cstdint>
#include <memory>

#include <cryptopp/filters.h>
#include <cryptopp/simple.h>

#include "corelib/io/buffer.h"
#include "corelib/io/stream.h"
#include "corelib/memory/block.h"

namespace CryptoPP {

// Writes everything it receives into the buffer at its cursor. The buffer must outlive the sink.
// A buffer that cannot take the bytes raises the library's input/output exception.
class BufferSink : public Sink {
  public:
    explicit BufferSink(zr::io::Buffer& target) : m_buffer(&target) {}
    size_t Put2(const byte* inString, size_t length, int messageEnd, bool blocking) override;
    bool IsolatedFlush(bool hardFlush, bool blocking) override;

  private:
    zr::io::Buffer* m_buffer;
};

// Reads the bytes of a buffer or a block; the bytes must outlive the source. The next stage is
// attached later.
class BufferSource : public StringSource {
  public:
    BufferSource(const zr::io::Buffer& buffer, bool pumpAll)
        : StringSource(buffer.data(), buffer.size(), pumpAll) {}
};

class MemorySource : public StringSource {
  public:
    MemorySource(const zr::memory::Block& block, bool pumpAll)
        : StringSource(block.data(), block.size(), pumpAll) {}
};

// Drops everything from a hyphen up to and including the tenth hyphen counted from it (so a PEM
// boundary line vanishes) and passes the rest on unchanged.
class PEMStripper : public Unflushable<Filter> {
  public:
    explicit PEMStripper(BufferedTransformation* attachment = nullptr) { Detach(attachment); }
    size_t Put2(const byte* inString, size_t length, int messageEnd, bool blocking) override;

  private:
    enum Site { kRun = 1, kMessageEnd = 2 };
    size_t passableRun(const byte* inString, size_t length) const;
    void drop(byte c);

    int32_t m_hyphens = 0;
    size_t m_runLength = 0;
};

// Writes everything it receives to the stream; a write that the stream does not take whole raises
// the library's input/output exception "layer write error".
class StreamLayerSink : public Sink {
  public:
    explicit StreamLayerSink(zr::io::StreamPtr stream) : m_stream(std::move(stream)) {}
    size_t Put2(const byte* inString, size_t length, int messageEnd, bool blocking) override;
    bool IsolatedFlush(bool hardFlush, bool blocking) override;

  private:
    zr::io::StreamPtr m_stream;
};

// Reads a stream from its current position. The parameter "InputStreamPointer" carries a pointer to
// a zr::io::StreamPtr.
class StreamStore : public Store {
  public:
    StreamStore() = default;
    explicit StreamStore(zr::io::StreamPtr stream);

    lword MaxRetrievable() const override;
    size_t TransferTo2(BufferedTransformation& target, lword& transferBytes,
                       const std::string& channel = DEFAULT_CHANNEL, bool blocking = true) override;
    size_t CopyRangeTo2(BufferedTransformation& target, lword& begin, lword end = LWORD_MAX,
                        const std::string& channel = DEFAULT_CHANNEL, bool blocking = true) const override;
    lword Skip(lword skipMax = ULONG_MAX) override;

  private:
    static constexpr size_t kSpaceSize = 1024;
    void StoreInitialize(const NameValuePairs& parameters) override;
    size_t copyOneByte(BufferedTransformation& target, lword& begin, const std::string& channel,
                       bool blocking) const;

    zr::io::StreamPtr m_stream;
    std::unique_ptr<byte[]> m_space;
    bool m_waiting = false;
};

class StreamSource : public SourceTemplate<StreamStore> {
  public:
    StreamSource(zr::io::StreamPtr stream, bool pumpAll, BufferedTransformation* attachment = nullptr);
};

}  // namespace CryptoPP
