#pragma once
// Update packages: one file that carries program files, each compressed as one zlib stream, with a
// directory of 516-byte entries and a 128-byte trailer at its end ("VRNINST" magic, a text, a version
// text). The reader checks a package, tells its version, tests whether files it expects are missing and
// extracts its files, optionally committing each through the write filter.
//
//   UpdatePackage package;
//   if (package.Open(os::mapDrivePath("C:/Updates/ZR-BrenX.pkg").string())) {
//       package.SetTargetDir("Vantrell");
//       package.ExtractAll(false);
//   }
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The last 128 bytes of a package.
struct PackageTrailer {
    static constexpr size_t kSize = 128;
    static constexpr size_t kMagicSize = 8;
    static constexpr size_t kTextSize = 64;
    static constexpr size_t kVersionSize = 44;
    static constexpr std::array<char, kMagicSize> kMagic{'V', 'R', 'N', 'I', 'N', 'S', 'T', '\0'};

    std::string text;     // zero-terminated within its 64 bytes
    std::string version;  // zero-terminated within its 44 bytes
    int32_t directoryOffset = 0;
    int16_t entryCount = 0;

    // Reads the fields of a 128-byte trailer; nothing when the magic differs or a text is not
    // terminated within its field.
    static std::optional<PackageTrailer> Parse(std::span<const uint8_t, kSize> bytes);
};

// One directory entry.
struct PackageEntry {
    static constexpr size_t kSize = 516;
    static constexpr size_t kPathSize = 500;
    static constexpr uint8_t kExtract = 7;   // a file to extract
    static constexpr uint8_t kPresence = 5;  // a file whose presence on the machine is tested

    uint8_t kind = 0;
    int32_t dataOffset = 0;  // of the entry's zlib stream
    int32_t dataSize = 0;    // bytes of the zlib stream
    std::string path;        // as stored; '\' or '/' separate its folders

    // Reads the fields of a 516-byte entry; nothing when the path is not terminated within its field.
    static std::optional<PackageEntry> Parse(std::span<const uint8_t, kSize> bytes);
};

class UpdatePackage {
  public:
    static constexpr uint32_t kChunkSize = 65536;
    static constexpr size_t kMaxTargetDirLength = 255;

    UpdatePackage() = default;
    ~UpdatePackage() = default;
    UpdatePackage(const UpdatePackage&) = delete;
    UpdatePackage& operator=(const UpdatePackage&) = delete;

    // Opens and checks a package: its trailer, then its directory. Failures are logged under source 0
    // and leave the reader empty.
    bool Open(const std::string& path);
    // Frees the directory and buffers and closes the file; safe on an empty reader.
    void Close();
    bool IsOpen() const { return file_ != nullptr; }

    // The version text as a.b.c.d packed one byte each, most significant first; 0 when it is no version.
    uint32_t GetVersion() const;
    // The trailer's text field.
    const std::string& GetText() const { return trailer_.text; }
    const std::vector<PackageEntry>& Entries() const { return directory_; }

    // Extracts into this folder from now on (only the name part of each entry's path is used); an
    // empty text extracts every entry to its path as stored, taken against the current folder.
    void SetTargetDir(std::string_view folder);
    // True when a file named by an entry of kind 5 does not exist (or names no safe place).
    bool AnyFileMissing() const;
    // Extracts every entry of kind 7, committing each written file when `commit` is set. Every entry
    // is first inflated whole beside its target; only when all of them succeeded are the files
    // replaced, so a damaged package (or one with an unsafe path) changes nothing and the log names
    // the failing entry. True when every such entry was extracted.
    bool ExtractAll(bool commit);
    // Extracts entry `index` to `outputPath`: written whole to a temporary file beside it, then renamed.
    bool ExtractEntry(size_t index, const std::string& outputPath);

    // Where an entry goes: empty when its path is unsafe (absolute, a drive letter, a ".." part, or
    // nothing but a folder), so that nothing is ever written outside the target folder.
    std::string TargetPath(const PackageEntry& entry) const;

  private:
    class TemporaryFile;
    struct Staged {
        std::string path;
        std::unique_ptr<TemporaryFile> file;
    };

    struct FileCloser {
        void operator()(std::FILE* f) const {
            if (f) std::fclose(f);
        }
    };
    using File = std::unique_ptr<std::FILE, FileCloser>;

    bool ReadTrailer(const std::string& path);
    bool ReadDirectory(const std::string& path);
    bool Inflate(const PackageEntry& entry, std::FILE* out, const std::string& outputPath);
    // Entry `index` inflated whole into a finished temporary file beside `outputPath`; null on failure.
    std::unique_ptr<TemporaryFile> Stage(size_t index, const std::string& outputPath);

    File file_;
    PackageTrailer trailer_;
    std::vector<PackageEntry> directory_;
    std::string targetDir_;
    std::vector<uint8_t> input_;
    std::vector<uint8_t> output_;
};

// The packed value of a version text (see UpdatePackage::GetVersion).
uint32_t PackageVersionFromText(std::string_view text);
