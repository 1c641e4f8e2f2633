/*
 * Moves bytes between the core library's buffers and streams and the cipher library's pipeline. A
 * StreamStore reads its stream and pushes each piece into the next stage, the PEM filter passes on
 * the runs it keeps, and the sinks write to a buffer or stream. A non-zero return from Put2 or a
 * transfer means that the next stage blocked, while write failures leave as exceptions. The store
 * works on the stream's own cursor, so moving that elsewhere changes what is read next.
 */
#include "corelib/crypt/cipher_stages.h"

#include <algorithm>
#include <limits>

#include <cryptopp/algparam.h>

namespace CryptoPP {
namespace {

const char* const kInputStreamPointer = "InputStreamPointer";
constexpr size_t kMaxPiece = std::numeric_limits<uint32_t>::max();

}  // namespace

size_t BufferSink::Put2(const byte* inString, size_t length, int, bool) {
    if (length == 0) return 0;
    // The length is tested before the cast, which would otherwise shorten it silently.
    if (length > kMaxPiece || m_buffer->write(inString, static_cast<uint32_t>(length)) != length) {
        throw Exception(Exception::IO_ERROR, "BufferSink: buffer cannot grow");
    }
    return 0;
}

bool BufferSink::IsolatedFlush(bool, bool) {
    return false;
}

size_t PEMStripper::passableRun(const byte* inString, size_t length) const {
    // Zero sends the next byte to drop: either a boundary is open or that byte is itself a hyphen.
    if (m_hyphens != 0) return 0;
    const byte* start = inString + m_inputPosition;
    return static_cast<size_t>(std::find(start, inString + length, '-') - start);
}

// The count survives between Put2 calls, so a boundary may be split across them. In "a-----BEGIN
// X-----b" it climbs to 5, stays there through the words, reaches 10 and returns to 0, so only a
// and b pass.
void PEMStripper::drop(byte c) {
    if (c == '-') ++m_hyphens;
    if (m_hyphens == 10) m_hyphens = 0;
}

size_t PEMStripper::Put2(const byte* inString, size_t length, int messageEnd, bool blocking) {
    // After a block the caller must offer the same input again, because the saved position and run
    // length refer to it.
    if (m_continueAt == 0) m_inputPosition = 0;
    if (m_continueAt == kRun) {
        // The next stage blocked on this run: offer it again.
        if (Output(kRun, inString + m_inputPosition, m_runLength, 0, blocking)) return 1;
        m_inputPosition += m_runLength;
    }
    // If only the message end was blocked, the input has already gone through and must not be
    // scanned twice.
    if (m_continueAt != kMessageEnd) {
        while (m_inputPosition < length) {
            m_runLength = passableRun(inString, length);
            if (m_runLength == 0) {
                drop(inString[m_inputPosition++]);
                continue;
            }
            if (Output(kRun, inString + m_inputPosition, m_runLength, 0, blocking)) return 1;
            m_inputPosition += m_runLength;
        }
    }
    if (messageEnd && Output(kMessageEnd, nullptr, 0, messageEnd, blocking)) return 1;
    return 0;
}

size_t StreamLayerSink::Put2(const byte* inString, size_t length, int, bool) {
    while (length > 0) {
        const auto piece = static_cast<uint32_t>(std::min(length, kMaxPiece));
        if (m_stream->write(inString, piece) != piece)
            throw Exception(Exception::IO_ERROR, "layer write error");
        inString += piece;
        length -= piece;
    }
    return 0;
}

bool StreamLayerSink::IsolatedFlush(bool, bool) {
    m_stream->flush();
    return false;
}

StreamStore::StreamStore(zr::io::StreamPtr stream) {
    StoreInitialize(MakeParameters(kInputStreamPointer, &stream));
}

void StreamStore::StoreInitialize(const NameValuePairs& parameters) {
    m_stream.reset();
    m_waiting = false;
    zr::io::StreamPtr* stream = nullptr;
    if (parameters.GetValue(kInputStreamPointer, stream) && stream != nullptr) m_stream = *stream;
}

lword StreamStore::MaxRetrievable() const {
    if (!m_stream) return 0;
    const int64_t remaining = m_stream->remaining();
    return remaining > 0 ? static_cast<lword>(remaining) : 0;
}

size_t StreamStore::TransferTo2(BufferedTransformation& target, lword& transferBytes,
                                const std::string& channel, bool blocking) {
    lword wanted = transferBytes;
    transferBytes = 0;
    if (!m_stream) return 0;
    // Starting at 1 lets the loop begin and keeps a request for zero bytes from looking like a
    // read error below.
    uint32_t got = 1;
    while (wanted > 0 && got > 0) {
        size_t room = static_cast<size_t>(std::min<lword>(wanted, kMaxPiece));
        byte* space = nullptr;
        if (m_space) {
            room = kSpaceSize;
        } else {
            // Reading straight into the target's space saves a copy. Once a target offers none,
            // the store's own space serves this and later transfers: 2500 bytes then go as 1024,
            // 1024 and 452 if each read is full.
            space = target.ChannelCreatePutSpace(channel, room);
            if (space == nullptr || room == 0) {
                m_space = std::make_unique<byte[]>(kSpaceSize);
                room = kSpaceSize;
            }
        }
        if (m_space) space = m_space.get();
        got = m_stream->read(space, static_cast<uint32_t>(std::min<lword>({room, wanted, kMaxPiece})));
        if (got == 0) break;
        const size_t blocked = target.ChannelPut2(channel, space, got, 0, blocking);
        if (blocked != 0) {
            m_waiting = true;
            return blocked;
        }
        transferBytes += got;
        wanted -= got;
    }
    // Reading nothing at the end of the stream is a normal finish; with bytes remaining it is a
    // failure.
    if (got == 0 && m_stream->remaining() > 0)
        throw Exception(Exception::IO_ERROR, "StreamStore: read error");
    return 0;
}

size_t StreamStore::copyOneByte(BufferedTransformation& target, lword& begin, const std::string& channel,
                                bool blocking) const {
    byte c = 0;
    if (m_stream->peek(&c, 1) != 1) return 0;
    const size_t blocked = target.ChannelPut(channel, c, blocking);
    begin += 1 - blocked;
    return blocked;
}

size_t StreamStore::CopyRangeTo2(BufferedTransformation& target, lword& begin, lword end,
                                 const std::string& channel, bool blocking) const {
    if (!m_stream || end <= begin) return 0;
    if (begin == 0 && end == 1) return copyOneByte(target, begin, channel, blocking);
    const int64_t current = m_stream->tell();
    const int64_t size = m_stream->size();
    // With size 100 and the cursor at 40, a begin of 60 or more leaves nothing to copy.
    if (begin >= static_cast<lword>(std::max<int64_t>(size - current, 0))) return 0;
    if (!m_stream->seek(current + static_cast<int64_t>(begin), zr::io::SeekBegin)) {
        m_stream->seek(current, zr::io::SeekBegin);
        throw Exception(Exception::IO_ERROR, "StreamStore: seek error");
    }
    // Every way out returns the stream to where it stood.
    struct Restore {
        const zr::io::StreamPtr& stream;
        int64_t at;
        ~Restore() { stream->seek(at, zr::io::SeekBegin); }
    } restore{m_stream, current};
    auto* self = const_cast<StreamStore*>(this);
    lword copyMax = end - begin;
    const size_t blocked = self->TransferTo2(target, copyMax, channel, blocking);
    // TransferTo2 has replaced copyMax with the count passed on, so begin ends just after the last
    // of those bytes.
    begin += copyMax;
    if (blocked != 0) self->m_waiting = false;
    return blocked;
}

lword StreamStore::Skip(lword skipMax) {
    if (!m_stream) return 0;
    const int64_t before = m_stream->tell();
    // Limiting the step to what remains makes a request beyond the end stop there.
    const lword step = std::min<lword>(skipMax, MaxRetrievable());
    if (!m_stream->seek(static_cast<int64_t>(step), zr::io::SeekCurrent)) {
        throw InvalidArgument("StreamStore: seek error");
    }
    return static_cast<lword>(m_stream->tell() - before);
}

StreamSource::StreamSource(zr::io::StreamPtr stream, bool pumpAll, BufferedTransformation* attachment)
    : SourceTemplate<StreamStore>(attachment) {
    // The parameter holds the address of the constructor's argument, so the store must take the
    // stream from it during this call. With pumpAll the stream is also pumped through the attached
    // stages before the constructor returns.
    SourceInitialize(pumpAll, MakeParameters(kInputStreamPointer, &stream));
}

}  // namespace CryptoPP
