/*
 * Reads an update package from its end: the trailer tells where the directory lies and how many
 * entries it has, and each entry tells where one zlib stream lies. Open must succeed before
 * anything is extracted, because it fills the directory and sizes the two buffers that Inflate
 * works through. An extraction goes through Stage and Inflate into a temporary file, which a
 * rename then puts in place. All reads share one file position, so each step either seeks first or
 * goes on directly from the read before it.
 */
#include "frameworklib/system/update_package.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "frameworklib/log/zrf_log.h"
#include "frameworklib/system/write_filter.h"
#include "oslayer/fs/whole_file.h"

namespace {

// Field offsets of the trailer and of a directory entry.
constexpr size_t kTrailerText = 8;
constexpr size_t kTrailerVersion = 72;
constexpr size_t kTrailerDirectoryOffset = 116;
constexpr size_t kTrailerEntryCount = 124;
constexpr size_t kEntryKind = 0;
constexpr size_t kEntryDataOffset = 4;
constexpr size_t kEntryDataSize = 8;
constexpr size_t kEntryPath = 16;

// These checks tie the offsets to the field sizes of the header: 8 + 64 = 72, 72 + 44 = 116, 124 +
// 4 = 128 and 16 + 500 = 516. A changed field size stops the build instead of shifting the fields
// behind it.
static_assert(kTrailerText + PackageTrailer::kTextSize == kTrailerVersion);
static_assert(kTrailerVersion + PackageTrailer::kVersionSize == kTrailerDirectoryOffset);
static_assert(kTrailerEntryCount + 4 == PackageTrailer::kSize);
static_assert(kEntryPath + PackageEntry::kPathSize == PackageEntry::kSize);

// Each version part takes one byte of the packed number, so a larger one would spill into its
// neighbour.
constexpr uint32_t kMaxVersionPart = 255;

// Put together byte by byte, so neither the host's byte order nor the alignment of the field
// matters. A set top bit gives a negative number, which the users of the offsets refuse.
int32_t ReadInt32(const uint8_t* p) {
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

// The bytes FF FF become -1, which ReadDirectory refuses as an entry count.
int16_t ReadInt16(const uint8_t* p) {
    return static_cast<int16_t>(static_cast<uint16_t>(p[0] | p[1] << 8));
}

// The zero-terminated text of a fixed field; nothing when the field holds no terminating zero.
std::optional<std::string> ReadText(const uint8_t* p, size_t size) {
    // The search is bounded by the field, so a missing zero never leads into the next field. A
    // zero in the first byte gives an empty text, which is valid and differs from nothing.
    const auto* end = static_cast<const uint8_t*>(std::memchr(p, 0, size));
    if (end == nullptr) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(end - p));
}

// The format must hold exactly one %s. The text goes in as an argument, so a percent sign in a
// path is printed and not interpreted.
void Report(const char* format, const std::string& text) {
    LogPrintf(GetLog(), 0, format, text.c_str());
}

void Report(const char* text) {
    LogPrintf(GetLog(), 0, "%s", text);
}

bool IsDriveLetterPath(std::string_view path) {
    return path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':';
}

// A relative path (with '/' separators) that names a file below the folder it is taken against.
bool IsSafeRelativePath(std::string_view path) {
    // Expects backslashes to be turned into slashes already, since only '/' separates parts here.
    // "a/../b" and "a/." are refused, while "./a" and "a//b" pass.
    if (path.empty() || path.front() == '/' || path.back() == '/' || IsDriveLetterPath(path)) return false;
    size_t start = 0;
    while (start <= path.size()) {
        // For the last part find() returns npos, and the minimum turns that into the text's
        // length; start then becomes length + 1, which ends the loop.
        const size_t end = std::min(path.find('/', start), path.size());
        const std::string_view part = path.substr(start, end - start);
        if (part == ".." || (end == path.size() && part == ".")) return false;
        start = end + 1;
    }
    return true;
}

std::string WithSlashes(std::string_view path) {
    std::string out(path);
    std::replace(out.begin(), out.end(), '\\', '/');
    return out;
}

// Leading decimal digits at `pos` (after blanks), like "%u": nothing when there are none.
std::optional<uint32_t> ReadNumber(std::string_view text, size_t& pos) {
    while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos]))) ++pos;
    if (pos >= text.size() || !std::isdigit(static_cast<unsigned char>(text[pos]))) return std::nullopt;
    uint32_t value = 0;
    // The value sticks at 256 once it gets there, so a long run of digits cannot wrap round to a
    // small number: "300" and "999999" both give 256, which the caller refuses.
    for (; pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos])); ++pos)
        value = std::min<uint32_t>(value * 10 + static_cast<uint32_t>(text[pos] - '0'), kMaxVersionPart + 1);
    return value;
}

}  // namespace

// A file written beside its target and renamed over it only when it is complete; removed unless it
// was handed over.
class UpdatePackage::TemporaryFile {
  public:
    // mkstemp replaces the six X in path_ itself, so path_ then holds the real name. The file lies
    // in the target's folder, which lets Keep rename it without crossing file systems. A failure
    // shows only as a null get().
    explicit TemporaryFile(const std::string& target) : path_(target + ".XXXXXX") {
        const int fd = mkstemp(path_.data());
        if (fd < 0) {
            // An empty path tells the destructor that there is no file to remove.
            path_.clear();
            return;
        }
        // A replaced file keeps its permissions; a new one gets the usual ones of a program file.
        struct stat existing {};
        // Needed because mkstemp creates the file for its owner alone. The mask drops the file
        // type bits that stat also puts into st_mode.
        fchmod(fd, stat(target.c_str(), &existing) == 0 ? existing.st_mode & 07777 : 0644);
        file_ = fdopen(fd, "wb");
        // Without a stream nothing else owns the descriptor. path_ stays set, so the destructor
        // still removes the empty file.
        if (file_ == nullptr) ::close(fd);
    }
    ~TemporaryFile() {
        if (file_) std::fclose(file_);
        if (!path_.empty()) std::remove(path_.c_str());
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    std::FILE* get() const { return file_; }
    // Closes the file with all its data written; false when a write failed.
    bool Finish() {
        // Buffered data may reach the disk only here, so a full disk can first show in this
        // result. The stream is gone even after a failed close, hence file_ is cleared either way.
        // Needs an open file, so call it once.
        const bool closed = std::fclose(file_) == 0;
        file_ = nullptr;
        return closed;
    }
    // Renames the finished file to the target; false when that fails.
    bool Keep(const std::string& target) {
        // The rename replaces an existing target in one step. If it fails, path_ is kept and the
        // destructor deletes the temporary file.
        if (std::rename(path_.c_str(), target.c_str()) != 0) return false;
        path_.clear();
        return true;
    }

  private:
    std::string path_;
    std::FILE* file_ = nullptr;
};

namespace {}  // namespace

std::optional<PackageTrailer> PackageTrailer::Parse(std::span<const uint8_t, kSize> bytes) {
    if (!std::equal(kMagic.begin(), kMagic.end(), bytes.begin(),
                    [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; })) {
        return std::nullopt;
    }
    auto text = ReadText(bytes.data() + kTrailerText, kTextSize);
    auto version = ReadText(bytes.data() + kTrailerVersion, kVersionSize);
    if (!text || !version) return std::nullopt;
    PackageTrailer trailer;
    trailer.text = std::move(*text);
    trailer.version = std::move(*version);
    // Offset and count are taken as stored; ReadDirectory checks their range.
    trailer.directoryOffset = ReadInt32(bytes.data() + kTrailerDirectoryOffset);
    trailer.entryCount = ReadInt16(bytes.data() + kTrailerEntryCount);
    return trailer;
}

std::optional<PackageEntry> PackageEntry::Parse(std::span<const uint8_t, kSize> bytes) {
    auto path = ReadText(bytes.data() + kEntryPath, kPathSize);
    if (!path) return std::nullopt;
    PackageEntry entry;
    // Any kind is accepted; AnyFileMissing and ExtractAll pass over those they do not handle.
    entry.kind = bytes[kEntryKind];
    entry.dataOffset = ReadInt32(bytes.data() + kEntryDataOffset);
    entry.dataSize = ReadInt32(bytes.data() + kEntryDataSize);
    entry.path = std::move(*path);
    return entry;
}

uint32_t PackageVersionFromText(std::string_view text) {
    if (text.empty()) return 0;
    if (text.size() <= 3) {
        // A short text is a major digit and a minor number: "15" is 1.5, "110" is 1.10.
        if (!std::isdigit(static_cast<unsigned char>(text[0]))) return 0;
        const auto major = static_cast<uint32_t>(text[0] - '0');
        uint32_t minor = 0;
        for (size_t pos = 1; pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos])); ++pos)
            minor = minor * 10 + static_cast<uint32_t>(text[pos] - '0');
        // At most two digits follow the major one, so minor is 99 at most and "110" becomes
        // 0x010A0000.
        return major << 24 | (minor & 0xFF) << 16;
    }
    uint32_t result = 0;
    size_t pos = 0;
    // Parts fill the result from the top byte down and absent ones stay 0: "2.10.3" gives
    // 0x020A0300. Text behind the last part is ignored, so "1.12 beta" is 1.12, but a part above
    // 255 makes the whole result 0.
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (pos >= text.size() || text[pos] != '.') break;
            ++pos;
        }
        const std::optional<uint32_t> value = ReadNumber(text, pos);
        if (!value) {
            if (part == 0) return 0;
            break;
        }
        if (*value > kMaxVersionPart) return 0;
        result |= *value << (24 - 8 * part);
    }
    return result;
}

bool UpdatePackage::Open(const std::string& path) {
    // Done first, so a failed Open leaves nothing of the package that was open before.
    Close();
    // Only a regular file: a pipe in the package's place must not hold the installation.
    std::error_code error;
    const int fd = os::openRegularFile(path, O_RDONLY, error);
    if (fd < 0) return false;
    // From here file_ owns the descriptor; if fdopen fails, it has to be closed by hand.
    file_.reset(fdopen(fd, "rb"));
    if (!file_) {
        ::close(fd);
        return false;
    }
    if (!ReadTrailer(path) || !ReadDirectory(path)) {
        Close();
        return false;
    }
    // Inflate relies on both buffers having exactly this size.
    input_.resize(kChunkSize);
    output_.resize(kChunkSize);
    return true;
}

bool UpdatePackage::ReadTrailer(const std::string& path) {
    std::array<uint8_t, PackageTrailer::kSize> bytes{};
    // The size is cast before it is negated because it is unsigned. In a file shorter than the
    // trailer this seek fails, and the package counts as invalid.
    const bool read = fseeko(file_.get(), -static_cast<off_t>(bytes.size()), SEEK_END) == 0 &&
                      std::fread(bytes.data(), 1, bytes.size(), file_.get()) == bytes.size();
    std::optional<PackageTrailer> trailer;
    if (read) trailer = PackageTrailer::Parse(bytes);
    if (!trailer) {
        Report("%s: invalid update package!", path);
        return false;
    }
    trailer_ = std::move(*trailer);
    return true;
}

bool UpdatePackage::ReadDirectory(const std::string& path) {
    // A negative count would turn into a huge size in the reserve below. Zero is accepted and
    // gives an empty directory.
    if (trailer_.entryCount < 0) {
        Report("%s: can't read directory!", path);
        return false;
    }
    // A seek beyond the end of the file can succeed; the short read in the loop then catches it.
    if (trailer_.directoryOffset < 0 || fseeko(file_.get(), trailer_.directoryOffset, SEEK_SET) != 0) {
        Report("%s: seek failed!", path);
        return false;
    }
    directory_.reserve(static_cast<size_t>(trailer_.entryCount));
    std::array<uint8_t, PackageEntry::kSize> bytes{};
    for (int16_t i = 0; i < trailer_.entryCount; ++i) {
        if (std::fread(bytes.data(), 1, bytes.size(), file_.get()) != bytes.size()) {
            Report("%s: can't read directory!", path);
            return false;
        }
        std::optional<PackageEntry> entry = PackageEntry::Parse(bytes);
        if (!entry) {
            Report("%s: invalid update package!", path);
            return false;
        }
        directory_.push_back(std::move(*entry));
    }
    return true;
}

void UpdatePackage::Close() {
    file_.reset();
    // With the trailer reset, GetVersion gives 0 after closing. The target folder is not touched,
    // so it holds for the next package too.
    trailer_ = PackageTrailer{};
    directory_.clear();
    directory_.shrink_to_fit();
    input_ = {};
    output_ = {};
}

uint32_t UpdatePackage::GetVersion() const {
    return PackageVersionFromText(trailer_.version);
}

void UpdatePackage::SetTargetDir(std::string_view folder) {
    // The folder is cut to its first 255 bytes before its separators are converted.
    targetDir_ = WithSlashes(folder.substr(0, kMaxTargetDirLength));
}

std::string UpdatePackage::TargetPath(const PackageEntry& entry) const {
    if (targetDir_.empty()) {
        std::string path = WithSlashes(entry.path);
        return IsSafeRelativePath(path) ? path : std::string();
    }
    // With a target folder only the part from the last '\' (else the last '/') on is kept.
    size_t separator = entry.path.rfind('\\');
    // '/' counts only if there is no backslash at all: "bin/x.so" gives "x.so", but "a\b/c.so"
    // gives "b/c.so", which keeps a folder below the target.
    if (separator == std::string::npos) separator = entry.path.rfind('/');
    const std::string name =
        WithSlashes(separator == std::string::npos ? std::string_view(entry.path)
                                                   : std::string_view(entry.path).substr(separator + 1));
    // A stored path that ends in a separator leaves an empty name and is refused here.
    if (!IsSafeRelativePath(name)) return {};
    return targetDir_.back() == '/' ? targetDir_ + name : targetDir_ + '/' + name;
}

bool UpdatePackage::AnyFileMissing() const {
    for (const PackageEntry& entry : directory_) {
        if (entry.kind != PackageEntry::kPresence) continue;
        const std::string path = TargetPath(entry);
        // F_OK asks only whether the path exists, not whether it can be read. A refused path
        // counts as missing.
        if (path.empty() || access(path.c_str(), F_OK) != 0) return true;
    }
    return false;
}

bool UpdatePackage::ExtractAll(bool commit) {
    // Every entry is inflated whole beside its target first: a damaged package replaces nothing.
    std::vector<Staged> staged;
    for (size_t i = 0; i < directory_.size(); ++i) {
        const PackageEntry& entry = directory_[i];
        if (entry.kind != PackageEntry::kExtract) continue;
        std::string path = TargetPath(entry);
        if (path.empty()) Report("%s: unsafe path, not extracted", entry.path);
        std::unique_ptr<TemporaryFile> file = path.empty() ? nullptr : Stage(i, path);
        if (!file) {
            Report("%s: entry cannot be extracted, the package is not applied", entry.path);
            // Leaving here destroys staged, and with it every temporary file made so far.
            return false;
        }
        staged.push_back({std::move(path), std::move(file)});
    }
    bool all = true;
    // Renames run in directory order, so of two entries with the same target the later one wins. A
    // failed rename does not stop the others, and files already replaced stay replaced.
    for (Staged& s : staged) {
        if (!s.file->Keep(s.path)) {
            Report("%s write error", s.path);
            all = false;
            continue;
        }
        // Runs after the rename, because the file has its final path only then.
        if (commit) CommitFile(s.path);
    }
    return all;
}

// Uses outputPath as given, without TargetPath, and extracts an entry of any kind.
bool UpdatePackage::ExtractEntry(size_t index, const std::string& outputPath) {
    const std::unique_ptr<TemporaryFile> file = Stage(index, outputPath);
    if (!file) return false;
    if (!file->Keep(outputPath)) {
        Report("%s write error", outputPath);
        return false;
    }
    return true;
}

std::unique_ptr<UpdatePackage::TemporaryFile> UpdatePackage::Stage(size_t index,
                                                                   const std::string& outputPath) {
    // Covers a closed package as well as an index beyond the directory.
    if (!file_ || index >= directory_.size()) return nullptr;
    auto out = std::make_unique<TemporaryFile>(outputPath);
    if (out->get() == nullptr) {
        Report("can't open %s for write", outputPath);
        return nullptr;
    }
    // On failure the destructor of out removes the partly written file.
    if (!Inflate(directory_[index], out->get(), outputPath)) return nullptr;
    // Closed here, so callers have only the rename left to do.
    if (!out->Finish()) {
        Report("%s write error", outputPath);
        return nullptr;
    }
    return out;
}

bool UpdatePackage::Inflate(const PackageEntry& entry, std::FILE* out, const std::string& outputPath) {
    // Zeroed fields make zlib use its own allocator, and avail_in of 0 makes the first round of
    // the loop read input.
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) {
        Report("inflate error");
        return false;
    }
    // Frees zlib's state on every way out below.
    struct StreamEnd {
        z_stream& stream;
        ~StreamEnd() { inflateEnd(&stream); }
    } streamEnd{stream};

    if (entry.dataOffset < 0 || fseeko(file_.get(), entry.dataOffset, SEEK_SET) != 0) {
        Report("can't seek");
        return false;
    }
    // A negative size counts as 0, so the first round has nothing to read and fails.
    const uint64_t size = entry.dataSize > 0 ? static_cast<uint64_t>(entry.dataSize) : 0;
    uint64_t consumed = 0;
    stream.next_out = output_.data();
    stream.avail_out = kChunkSize;
    for (;;) {
        // Input is refilled only when used up, since inflate can stop on a full output buffer with
        // input left. For 100000 stored bytes the reads are 65536 and 34464; if these run out
        // before the stream ends, the entry fails.
        if (stream.avail_in == 0) {
            const size_t want = static_cast<size_t>(std::min<uint64_t>(kChunkSize, size - consumed));
            const size_t got = want > 0 ? std::fread(input_.data(), 1, want, file_.get()) : 0;
            if (got == 0) {
                Report("can't read");
                return false;
            }
            consumed += got;
            stream.next_in = input_.data();
            stream.avail_in = static_cast<uInt>(got);
        }
        const int result = inflate(&stream, Z_SYNC_FLUSH);
        // A stream that asks for a preset dictionary can never end: an error as well.
        if (result < 0 || result == Z_NEED_DICT) {
            Report("inflate error");
            return false;
        }
        const bool ended = result == Z_STREAM_END;
        // Output is written when the buffer is full or the stream has ended: 150000 bytes go out
        // as 65536, 65536 and 18928. An empty file writes 0 bytes and succeeds.
        if (stream.avail_out > 0 && !ended) continue;
        const size_t filled = kChunkSize - stream.avail_out;
        if (std::fwrite(output_.data(), 1, filled, out) != filled) {
            Report("%s write error", outputPath);
            return false;
        }
        stream.next_out = output_.data();
        stream.avail_out = kChunkSize;
        // The stream's end is the only success, and zlib reports it only after the checksum has
        // matched.
        if (ended) return true;
    }
}
