// The parameters backup: building, writing, reading (also of the old single-file parameter format),
// unpacking and extracting images.
#include "frameworklib/app/parameters_backup.h"

#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <new>
#include <optional>

#include "frameworklib/app/zrf_app.h"
#include "frameworklib/log/zrf_log.h"
#include "frameworklib/parms/parm_files.h"
#include "frameworklib/system/write_filter.h"
#include "oslayer/fs/atomic_file.h"
#include "oslayer/fs/whole_file.h"
#include "oslayer/time/clock.h"

namespace {

namespace errors = backup_errors;

// Compression output room beyond the data size.
constexpr uint32_t kCompressionReserve = 10000;
// Deflate never expands more than this; a stream claiming more output is refused before allocating.
constexpr uint64_t kMaxInflateRatio = 1032;
// Far beyond any real backup; larger files are refused before they are read.
constexpr uint64_t kMaxFileSize = 1ull << 30;
// A backup file: its head and file list, and packed data of at most that size.
constexpr uint64_t kMaxBackupFileSize = kMaxFileSize + (1ull << 20);

// --- Little-endian fields ---

uint16_t GetU16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t GetU32(const uint8_t* p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
void PutU16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void PutU32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
// A NUL-terminated text field; all of it when it has no terminator.
std::string GetText(const uint8_t* p, std::size_t size) {
    const auto* end = static_cast<const uint8_t*>(std::memchr(p, 0, size));
    return std::string(reinterpret_cast<const char*>(p), end ? static_cast<std::size_t>(end - p) : size);
}
// Writes the text into a zeroed field, cut so that its terminator fits.
void PutText(uint8_t* p, std::size_t size, std::string_view text) {
    std::memcpy(p, text.data(), std::min(text.size(), size - 1));
}

// --- The old single-file parameter format (read only) ---

struct OldFormat {
    static constexpr std::size_t kHeadSize = 3884;
    static constexpr std::size_t kNameOffset = 4;
    static constexpr std::size_t kTimeOffset = 36;
    static constexpr std::size_t kTotalOffset = 40;
    static constexpr std::size_t kParmRowsOffset = 44;
    static constexpr std::size_t kParmRows = 32;
    static constexpr std::size_t kParmPathSize = 24;
    static constexpr std::size_t kParmTitleSize = 36;
    static constexpr std::size_t kParmRowSize = kParmPathSize + kParmTitleSize + 4;
    static constexpr std::size_t kMediaRowsOffset = kParmRowsOffset + kParmRows * kParmRowSize;
    static constexpr std::size_t kMediaRows = 64;
    static constexpr std::size_t kMediaNameSize = 24;
    static constexpr std::size_t kMediaRowSize = kMediaNameSize + 4;
};
static_assert(OldFormat::kParmRowSize == 64 && OldFormat::kMediaRowsOffset == 2092);
static_assert(OldFormat::kMediaRowsOffset + OldFormat::kMediaRows * OldFormat::kMediaRowSize ==
              OldFormat::kHeadSize);

// --- Sources of backup bytes: a block in memory (a file is read whole first) ---

class ByteSource {
  public:
    virtual ~ByteSource() = default;
    virtual std::optional<uint64_t> Size() = 0;
    // Fills `out` from `offset`; false when the source ends before.
    virtual bool ReadAt(uint64_t offset, std::span<uint8_t> out) = 0;
};

class MemorySource final : public ByteSource {
  public:
    explicit MemorySource(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    std::optional<uint64_t> Size() override { return bytes_.size(); }
    bool ReadAt(uint64_t offset, std::span<uint8_t> out) override {
        if (offset > bytes_.size() || bytes_.size() - offset < out.size()) return false;
        std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset), out.size(), out.begin());
        return true;
    }

  private:
    std::span<const uint8_t> bytes_;
};

// Inflates one zlib stream that must give exactly `expected` bytes: a stream that ends short of it,
// runs past it or is damaged is refused.
bool InflateExactly(std::span<const uint8_t> in, uint32_t expected, std::vector<uint8_t>& out) {
    if (expected > in.size() * kMaxInflateRatio + kMaxInflateRatio) return false;
    out.assign(std::size_t{expected} + 1, 0);  // one byte more shows a stream that runs past
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return false;
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int result = inflate(&z, Z_FINISH);
    const uLong produced = z.total_out;
    inflateEnd(&z);
    if (result != Z_STREAM_END || produced != expected) return false;
    out.resize(expected);
    return true;
}

// Reads `size` bytes at `offset` into a new buffer; nothing when the source ends before.
std::optional<std::vector<uint8_t>> ReadBlock(ByteSource& source, uint64_t offset, uint64_t size) {
    const std::optional<uint64_t> total = source.Size();
    if (!total || offset > *total || *total - offset < size) return std::nullopt;
    std::vector<uint8_t> block(static_cast<std::size_t>(size));
    if (!source.ReadAt(offset, block)) return std::nullopt;
    return block;
}

// Every data row has a path that may be written and the sizes fit the data.
bool EntriesValid(const ParametersBackup& image) {
    uint64_t total = 0;
    for (const BackupEntry& entry : image.entries) {
        if (entry.IsMarker()) continue;
        if (!IsSafeBackupPath(entry.path)) return false;
        total += entry.size;
    }
    return total <= image.dataSize && (image.packed || image.data.size() == image.dataSize);
}

struct ParsedHeader {
    int16_t version;
    int16_t count;
    std::string name;
    uint32_t created;
    uint32_t dataSize;
    uint32_t packedSize;
};

ParsedHeader ParseHeader(std::span<const uint8_t> bytes) {
    const uint8_t* p = bytes.data();
    return {static_cast<int16_t>(GetU16(p)),
            static_cast<int16_t>(GetU16(p + 2)),
            GetText(p + 4, ParametersBackup::kNameSize),
            GetU32(p + 36),
            GetU32(p + 40),
            GetU32(p + 44)};
}

std::unique_ptr<ParametersBackup> Fail(std::string& error, const char* reason) {
    error = reason;
    return nullptr;
}

std::unique_ptr<ParametersBackup> ParseCurrent(ByteSource& source, const ParsedHeader& header,
                                               std::string& error) {
    if (header.count < 0) return Fail(error, errors::kInvalidList);
    const std::size_t count = static_cast<std::size_t>(header.count);
    const std::size_t dataOffset = ParametersBackup::DataOffset(count);
    const auto head = ReadBlock(source, 0, dataOffset);
    if (!head) return Fail(error, errors::kInvalidList);
    if (header.packedSize > kMaxFileSize) return Fail(error, errors::kInvalidData);
    const auto packed = ReadBlock(source, dataOffset, header.packedSize);
    if (!packed) return Fail(error, errors::kInvalidData);

    auto image = std::make_unique<ParametersBackup>();
    image->version = header.version;
    image->name = header.name;
    image->created = header.created;
    image->dataSize = header.dataSize;
    image->packedSize = header.packedSize;
    image->packed = false;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = ParametersBackup::kHeaderSize + i * BackupEntry::kSize;
        image->entries.push_back(
            BackupEntry::Parse(std::span<const uint8_t>(*head).subspan(at).first<BackupEntry::kSize>()));
    }
    if (!InflateExactly(*packed, header.dataSize, image->data)) return Fail(error, errors::kDecompression);
    if (!EntriesValid(*image)) return Fail(error, errors::kInvalidList);
    return image;
}

// The old head's rows as entries: the parameter files under a "Parameters" heading, a column break,
// then the media files under a "Media Settings" heading.
std::vector<BackupEntry> ConvertOldRows(std::span<const uint8_t> head, uint32_t time) {
    std::vector<BackupEntry> entries;
    entries.push_back({kBackupTitleMarker, "Parameters", 0, 0});
    for (std::size_t i = 0; i < OldFormat::kParmRows; ++i) {
        const uint8_t* row = head.data() + OldFormat::kParmRowsOffset + i * OldFormat::kParmRowSize;
        std::string path = GetText(row, OldFormat::kParmPathSize);
        if (path.empty()) break;
        entries.push_back({std::move(path),
                           GetText(row + OldFormat::kParmPathSize, OldFormat::kParmTitleSize), time,
                           GetU32(row + OldFormat::kParmPathSize + OldFormat::kParmTitleSize)});
    }
    entries.push_back({kBackupColumnMarker, "", 0, 0});
    entries.push_back({kBackupTitleMarker, "Media Settings", 0, 0});
    for (std::size_t i = 0; i < OldFormat::kMediaRows; ++i) {
        const uint8_t* row = head.data() + OldFormat::kMediaRowsOffset + i * OldFormat::kMediaRowSize;
        std::string name = GetText(row, OldFormat::kMediaNameSize);
        if (name.empty()) break;
        entries.push_back({"Media/" + name, name, time, GetU32(row + OldFormat::kMediaNameSize)});
    }
    return entries;
}

std::unique_ptr<ParametersBackup> ParseOld(ByteSource& source, std::string& error) {
    const std::optional<uint64_t> size = source.Size();
    if (!size) return Fail(error, errors::kOldInvalid);
    if (*size < OldFormat::kHeadSize || *size > kMaxFileSize) return Fail(error, errors::kOldLength);
    std::vector<uint8_t> file;
    try {
        file.resize(static_cast<std::size_t>(*size));
    } catch (const std::bad_alloc&) {
        return Fail(error, errors::kOldAllocation);
    }
    if (!source.ReadAt(0, file)) return Fail(error, errors::kOldOpen);
    const std::span<const uint8_t> head(file.data(), OldFormat::kHeadSize);
    const uint32_t time = GetU32(head.data() + OldFormat::kTimeOffset);

    auto image = std::make_unique<ParametersBackup>();
    image->name = GetText(head.data() + OldFormat::kNameOffset, ParametersBackup::kNameSize);
    image->created = time;
    image->dataSize = GetU32(head.data() + OldFormat::kTotalOffset);
    image->packedSize = static_cast<uint32_t>(*size - OldFormat::kHeadSize);
    image->packed = false;
    image->entries = ConvertOldRows(head, time);
    if (!InflateExactly(std::span<const uint8_t>(file).subspan(OldFormat::kHeadSize), image->dataSize,
                        image->data))
        return Fail(error, errors::kOldDecompression);
    if (!EntriesValid(*image)) return Fail(error, errors::kInvalidList);
    return image;
}

std::unique_ptr<ParametersBackup> Parse(ByteSource& source, std::string& error) {
    std::array<uint8_t, ParametersBackup::DataOffset(0)> first{};
    if (!source.ReadAt(0, first)) return Fail(error, errors::kInvalidHeader);
    const ParsedHeader header = ParseHeader(first);
    if (header.version >= ParametersBackup::kVersion) return ParseCurrent(source, header, error);
    // Only a first field of 0 is the old format; any other value below 100 is neither.
    if (header.version == 0) return ParseOld(source, error);
    return Fail(error, errors::kInvalidHeader);
}

// The present time as the 32-bit seconds of the file.
uint32_t Seconds(std::chrono::system_clock::time_point t) {
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count());
}

// Modification time and content of a file to pack; nothing when it does not exist or cannot be read.
struct PackedFile {
    uint32_t modified;
    std::string content;
};
std::optional<PackedFile> ReadPackedFile(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    PackedFile file{static_cast<uint32_t>(info.st_mtime), {}};
    if (parmfiles::ReadWholeFile(path, file.content) != parmfiles::ReadStatus::kOk) return std::nullopt;
    return file;
}

bool Compress(std::string_view data, ParametersBackup& image) {
    uLongf room = static_cast<uLongf>(data.size()) + kCompressionReserve;
    image.data.assign(room, 0);
    if (compress2(image.data.data(), &room, reinterpret_cast<const Bytef*>(data.data()),
                  static_cast<uLong>(data.size()), Z_BEST_COMPRESSION) != Z_OK)
        return false;
    image.data.resize(room);
    image.packedSize = static_cast<uint32_t>(room);
    return true;
}

// Writes one packed file back and commits it; false when it cannot be written.
bool WriteBack(const std::string& path, std::string_view content) {
    std::error_code ec;
    const std::filesystem::path target(path);
    if (target.has_parent_path()) std::filesystem::create_directories(target.parent_path(), ec);
    if (const std::error_code written = os::replaceFileAtomically(target, content)) {
        LogPrintf(GetLog(), 0, "Backup: cannot write %s: %s", path.c_str(), written.message().c_str());
        return false;
    }
    return CommitReplacedFile(path);
}

bool ContainsNoCase(std::string_view text, std::string_view part) {
    return std::search(text.begin(), text.end(), part.begin(), part.end(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) ==
                      std::tolower(static_cast<unsigned char>(b));
           }) != text.end();
}

}  // namespace

void BackupEntry::Serialize(std::span<uint8_t, kSize> out) const {
    std::fill(out.begin(), out.end(), 0);
    PutText(out.data(), kPathSize, path);
    PutText(out.data() + kPathSize, kTitleSize, title);
    PutU32(out.data() + 80, modified);
    PutU32(out.data() + 84, size);
}

BackupEntry BackupEntry::Parse(std::span<const uint8_t, kSize> bytes) {
    return {GetText(bytes.data(), kPathSize), GetText(bytes.data() + kPathSize, kTitleSize),
            GetU32(bytes.data() + 80), GetU32(bytes.data() + 84)};
}

std::vector<uint8_t> ParametersBackup::SerializeHead() const {
    std::vector<uint8_t> out(DataOffset(entries.size()), 0);
    PutU16(out.data(), static_cast<uint16_t>(version));
    PutU16(out.data() + 2, static_cast<uint16_t>(entries.size()));
    PutText(out.data() + 4, kNameSize, name);
    PutU32(out.data() + 36, created);
    PutU32(out.data() + 40, dataSize);
    PutU32(out.data() + 44, packedSize);
    for (std::size_t i = 0; i < entries.size(); ++i)
        entries[i].Serialize(
            std::span(out).subspan(kHeaderSize + i * BackupEntry::kSize).first<BackupEntry::kSize>());
    return out;
}

std::string BackupFilePath(std::string_view path) {
    std::string out(path);
    std::replace(out.begin(), out.end(), '\\', '/');
    return out;
}

bool IsSafeBackupPath(std::string_view path) {
    const std::string normal = BackupFilePath(path);
    if (normal.empty() || normal.front() == '/' || normal.find(':') != std::string::npos) return false;
    std::size_t start = 0;
    while (start <= normal.size()) {
        const std::size_t end = std::min(normal.find('/', start), normal.size());
        if (normal.compare(start, end - start, "..") == 0) return false;
        start = end + 1;
    }
    return true;
}

std::unique_ptr<ParametersBackup> ZRFapp::BuildBackup(std::string_view name,
                                                      std::span<const BackupEntry> rows, os::Clock& clock) {
    auto image = std::make_unique<ParametersBackup>();
    image->name = std::string(name.substr(0, ParametersBackup::kNameSize - 1));
    image->created = Seconds(clock.wallNow());
    std::string data;
    for (const BackupEntry& row : rows) {
        if (row.path.empty()) break;
        if (row.IsMarker()) {
            image->entries.push_back({row.path, row.title, 0, 0});
            continue;
        }
        // A file that does not exist, cannot be read or whose path does not fit the entry is left out.
        if (row.path.size() >= BackupEntry::kPathSize) continue;
        std::optional<PackedFile> file = ReadPackedFile(BackupFilePath(row.path));
        if (!file || data.size() + file->content.size() > UINT32_MAX - kCompressionReserve) continue;
        image->entries.push_back(
            {row.path, row.title, file->modified, static_cast<uint32_t>(file->content.size())});
        data += file->content;
    }
    if (image->entries.size() > static_cast<std::size_t>(INT16_MAX)) return nullptr;
    image->dataSize = static_cast<uint32_t>(data.size());
    if (!Compress(data, *image)) return nullptr;
    return image;
}

std::unique_ptr<ParametersBackup> ZRFapp::BuildBackup(std::string_view name,
                                                      std::span<const BackupEntry> rows) {
    return BuildBackup(name, rows, os::Clock::system());
}

int64_t ZRFapp::GetBackupSize(const ParametersBackup& image) {
    return static_cast<int64_t>(ParametersBackup::DataOffset(image.entries.size())) + image.packedSize;
}

bool ZRFapp::WriteBackup(const std::filesystem::path& path, const ParametersBackup& image) {
    if (!image.packed || image.data.size() != image.packedSize) return false;
    std::vector<uint8_t> file = image.SerializeHead();
    file.insert(file.end(), image.data.begin(), image.data.end());
    return !os::replaceFileAtomically(
        path, std::string_view(reinterpret_cast<const char*>(file.data()), file.size()));
}

std::unique_ptr<ParametersBackup> ZRFapp::ReadBackup(const std::filesystem::path& path, std::string& error) {
    // Through the reader that refuses what is not a regular file: a pipe named like a backup on the
    // drive would otherwise hold the restore for ever.
    const os::WholeFile file = os::readWholeFile(path, kMaxBackupFileSize);
    if (file.status == os::FileRead::kMissing) return Fail(error, errors::kNotFound);
    if (file.status != os::FileRead::kOk) return Fail(error, errors::kInvalidData);
    MemorySource source(
        std::span(reinterpret_cast<const uint8_t*>(file.content.data()), file.content.size()));
    return Parse(source, error);
}

std::unique_ptr<ParametersBackup> ZRFapp::UnpackBackup(std::span<const uint8_t> bytes, std::string& error) {
    MemorySource source(bytes);
    return Parse(source, error);
}

bool ZRFapp::ExtractBackup(const ParametersBackup& image, std::span<const uint8_t> selection,
                           std::string* error) {
    // An image whose list would write outside the working folder or past its data writes nothing.
    if (image.packed || !EntriesValid(image)) {
        if (error) *error = errors::kInvalidList;
        return false;
    }
    bool result = true;
    std::size_t position = 0;
    for (std::size_t i = 0; i < image.entries.size(); ++i) {
        const BackupEntry& entry = image.entries[i];
        if (entry.IsMarker()) continue;
        const std::string_view content(reinterpret_cast<const char*>(image.data.data()) + position,
                                       entry.size);
        position += entry.size;
        const bool selected = selection.empty() || (i < selection.size() && selection[i] != 0);
        // The administrators file is never restored from a backup.
        if (!selected || ContainsNoCase(entry.path, "admins.dat")) continue;
        result = WriteBack(BackupFilePath(entry.path), content) && result;
    }
    return result;
}
