#pragma once
// The parameters backup: a chosen set of the program's files (parameter group files, media profiles,
// data files) packed into one file that the operator saves, downloads and restores, whole or in part.
//
// File layout, all numbers little-endian:
//   header, 48 bytes:  int16 version (100), int16 count, char name[32], u32 created, u32 dataSize,
//                      u32 packedSize
//   count + 1 entries of 88 bytes: char path[36], char title[44], u32 modified, u32 size; the last
//                      one is a spare that readers ignore
//   at 136 + 88 * count: packedSize bytes, one zlib stream (level 9) of the entries' data in order.
// Rows whose path begins with '[' carry no data: "[TITLE]" (a heading, its text in the title) and
// "[COLUMN]" (a column break of the restore-selection pages).
//
// The operations on images are the application object's (ZRFapp::BuildBackup ... ExtractBackup).
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// One row of a backup.
struct BackupEntry {
    static constexpr std::size_t kPathSize = 36;  // a path of at most 35 characters and its terminator
    static constexpr std::size_t kTitleSize = 44;
    static constexpr std::size_t kSize = 88;

    std::string path;       // relative to the working folder; '[' begins a marker row
    std::string title;      // display title
    uint32_t modified = 0;  // modification time of the file when packed, seconds since 1970
    uint32_t size = 0;      // size of the file's data; 0 for marker rows

    bool IsMarker() const { return !path.empty() && path.front() == '['; }

    // Field by field; a text longer than its field is cut so that the terminator fits.
    void Serialize(std::span<uint8_t, kSize> out) const;
    static BackupEntry Parse(std::span<const uint8_t, kSize> bytes);
};
static_assert(BackupEntry::kPathSize + BackupEntry::kTitleSize + 4 + 4 == BackupEntry::kSize);

inline constexpr const char* kBackupTitleMarker = "[TITLE]";
inline constexpr const char* kBackupColumnMarker = "[COLUMN]";

// A backup image. Packed: `data` is the zlib stream, as in the file (made by BuildBackup). Unpacked:
// `data` is the dataSize bytes of uncompressed data (made by ReadBackup and UnpackBackup).
struct ParametersBackup {
    static constexpr std::size_t kHeaderSize = 48;
    static constexpr std::size_t kNameSize = 32;  // a name of at most 31 characters and its terminator
    static constexpr int16_t kVersion = 100;
    // Offset of the data behind the header, the entries and the spare entry.
    static constexpr std::size_t DataOffset(std::size_t count) {
        return kHeaderSize + BackupEntry::kSize * (count + 1);
    }

    int16_t version = kVersion;
    std::string name;
    uint32_t created = 0;     // seconds since 1970
    uint32_t dataSize = 0;    // total size of the entries' data, uncompressed
    uint32_t packedSize = 0;  // size of the zlib stream
    std::vector<BackupEntry> entries;
    bool packed = true;
    std::vector<uint8_t> data;

    // The header, the entries and a zeroed spare entry: the first DataOffset(entries.size()) bytes of
    // the file.
    std::vector<uint8_t> SerializeHead() const;
};
static_assert(2 + 2 + ParametersBackup::kNameSize + 4 + 4 + 4 == ParametersBackup::kHeaderSize);
static_assert(ParametersBackup::DataOffset(0) == 136);

// The reasons that reading a backup fails with.
namespace backup_errors {
inline constexpr const char* kNotFound = "<Backup file not found>";
inline constexpr const char* kInvalidHeader = "<Invalid backup file header>";
inline constexpr const char* kInvalidList = "<Invalid backup file list>";
inline constexpr const char* kInvalidData = "<Invalid backup file data>";
inline constexpr const char* kDecompression = "<Backup file decompression error>";
// The old single-file parameter format.
inline constexpr const char* kOldInvalid = "Invalid parameter file!";
inline constexpr const char* kOldLength = "Invalid parameter file length!";
inline constexpr const char* kOldOpen = "Can't open parameter file!";
inline constexpr const char* kOldAllocation = "Invalid parameter file length (Allocation failed)!";
inline constexpr const char* kOldDecompression = "Parameter file decompression error!";
}  // namespace backup_errors

// Whether an entry's path may be written back: relative, without a root, a drive or a ".." component.
// Backslashes count as separators.
bool IsSafeBackupPath(std::string_view path);
// The path as written on this system: backslashes turned into slashes.
std::string BackupFilePath(std::string_view path);
