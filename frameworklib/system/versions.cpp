#include "frameworklib/system/versions.h"

#include <algorithm>
#include <cctype>
#include <sstream>
#include <vector>

#include "oslayer/fs/whole_file.h"

namespace {

// A program file searched for its version text; far beyond any installed program.
constexpr uint64_t kMaxProgramFileSize = 256u << 20;

// One "%u" field at text[i]: blanks skipped, an optional '+', then decimal digits. Nothing when no digit
// follows; `tooLarge` when the number is above 255.
bool readPart(std::string_view text, size_t& i, uint32_t& value, bool& tooLarge) {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (i < text.size() && text[i] == '+') ++i;
    if (i >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    value = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        // The cap keeps a long run of digits from wrapping round to a small number; 1000 * 10 + 9
        // still fits and stays above 255.
        value = std::min<uint32_t>(value * 10 + static_cast<uint32_t>(text[i] - '0'), 1000);
    }
    tooLarge = value > 255;
    return true;
}

// "3.7-beta" gives 0x03070000, as text behind the last field is ignored; "3.300" gives 0.
uint32_t parseVersion(std::string_view text) {
    uint32_t parts[4] = {0, 0, 0, 0};
    size_t i = 0;
    for (int n = 0; n < 4; ++n) {
        bool tooLarge = false;
        if (!readPart(text, i, parts[n], tooLarge)) {
            if (n == 0) return 0;
            break;
        }
        if (tooLarge) return 0;
        if (n == 3 || i >= text.size() || text[i] != '.') break;
        ++i;
    }
    return PackVersion(parts[0], parts[1], parts[2], parts[3]);
}

// ELF layout: the fields of the file header and the program headers that lead to the notes, for the
// 32-bit and the 64-bit class; all little-endian.
constexpr uint8_t kElfMagic[4] = {0x7F, 'E', 'L', 'F'};
constexpr size_t kElfIdentSize = 16;
constexpr uint8_t kClass32 = 1, kClass64 = 2, kLittleEndian = 1;
constexpr uint32_t kNoteSegment = 4;  // PT_NOTE
constexpr uint32_t kMaxProgramHeaders = 1024;
constexpr uint64_t kMaxNoteSegment = 64 * 1024;
// The array's size of 4 includes the terminating zero, which the name size in a note counts too.
constexpr char kNoteOwner[] = "KOA";
constexpr uint32_t kVersionNoteType = 1;

// The first row holds the size of the file header and offsets within it, the second row offsets
// within one program header. fieldSize is the width of the offset, size and alignment fields,
// which differs between the classes.
struct ElfLayout {
    size_t headerSize, programHeadersOffset, programHeaderSizeOffset, programHeaderCountOffset;
    size_t fileOffsetOffset, fileSizeOffset, alignOffset, fieldSize;
};
constexpr ElfLayout kElf32{52, 0x1C, 0x2A, 0x2C, 0x04, 0x10, 0x1C, 4};
constexpr ElfLayout kElf64{64, 0x20, 0x36, 0x38, 0x08, 0x20, 0x30, 8};

uint64_t LittleEndian(const uint8_t* bytes, size_t size) {
    uint64_t value = 0;
    // Goes from the last byte to the first, so 34 12 gives 0x1234. A size above 8 would push the
    // upper bytes out.
    for (size_t i = size; i-- > 0;) value = value << 8 | bytes[i];
    return value;
}

bool ReadAt(std::istream& file, uint64_t offset, uint8_t* to, size_t size) {
    // An earlier short read leaves the stream in a failed state in which seekg does nothing, so
    // the state is reset before each read.
    file.clear();
    file.seekg(static_cast<std::streamoff>(offset));
    if (!file) return false;
    file.read(reinterpret_cast<char*>(to), static_cast<std::streamsize>(size));
    return file.gcount() == static_cast<std::streamsize>(size);
}

// The version of our note among the notes of one PT_NOTE segment; 0 when it is not there.
uint32_t VersionInNotes(const std::vector<uint8_t>& notes, uint64_t alignment) {
    // Any alignment other than 8, including 0 and 1, is taken as 4.
    const uint64_t pad = alignment == 8 ? 8 : 4;
    const auto padded = [pad](uint64_t n) { return (n + pad - 1) / pad * pad; };
    // Each note starts with three 4-byte fields, hence the 12. The positions are 64 bits wide, so
    // adding 32-bit sizes from the file cannot wrap.
    for (uint64_t at = 0; at + 12 <= notes.size();) {
        const uint64_t nameSize = LittleEndian(&notes[at], 4);
        const uint64_t textSize = LittleEndian(&notes[at + 4], 4);
        const uint64_t type = LittleEndian(&notes[at + 8], 4);
        const uint64_t name = at + 12;
        // For a note at 0 with a name of 4 bytes the text starts at 16; if the text has 6 bytes,
        // the next note is at 24.
        const uint64_t text = padded(name + nameSize);  // offsets from the aligned segment start
        // The first test keeps the subtraction in the second from wrapping. As the name ends at or
        // before text, it is covered as well.
        if (text > notes.size() || textSize > notes.size() - text) return 0;
        if (type == kVersionNoteType && nameSize == sizeof kNoteOwner &&
            std::equal(kNoteOwner, kNoteOwner + sizeof kNoteOwner,
                       notes.begin() + static_cast<ptrdiff_t>(name))) {
            const std::string_view value(reinterpret_cast<const char*>(&notes[text]), textSize);
            // Cuts the text at its first zero, or takes all of it if there is none.
            return parseVersion(value.substr(0, value.find('\0')));
        }
        at = padded(text + textSize);
    }
    return 0;
}

uint32_t FindVersionNote(std::istream& file) {
    uint8_t ident[kElfIdentSize];
    if (!ReadAt(file, 0, ident, sizeof ident) || !std::equal(kElfMagic, kElfMagic + 4, ident)) return 0;
    if (ident[5] != kLittleEndian || (ident[4] != kClass32 && ident[4] != kClass64)) return 0;
    const ElfLayout& elf = ident[4] == kClass64 ? kElf64 : kElf32;
    uint8_t header[64];
    // Reads from the start again, now with the header size of the class; 64 bytes hold either one.
    if (!ReadAt(file, 0, header, elf.headerSize)) return 0;
    const uint64_t tableOffset = LittleEndian(header + elf.programHeadersOffset, elf.fieldSize);
    const uint64_t entrySize = LittleEndian(header + elf.programHeaderSizeOffset, 2);
    const uint64_t count = LittleEndian(header + elf.programHeaderCountOffset, 2);
    // The alignment is the last field read from an entry, so this minimum (32 or 56 bytes) keeps
    // all the reads below inside the buffer.
    if (count > kMaxProgramHeaders || entrySize < elf.alignOffset + elf.fieldSize) return 0;
    std::vector<uint8_t> entry(entrySize);
    for (uint64_t i = 0; i < count; ++i) {
        if (!ReadAt(file, tableOffset + i * entrySize, entry.data(), entry.size())) return 0;
        if (LittleEndian(entry.data(), 4) != kNoteSegment) continue;
        const uint64_t offset = LittleEndian(&entry[elf.fileOffsetOffset], elf.fieldSize);
        const uint64_t size = LittleEndian(&entry[elf.fileSizeOffset], elf.fieldSize);
        // Checked before the buffer is allocated. An oversized or unreadable segment is only
        // skipped, whereas an unreadable table entry ends the search.
        if (size > kMaxNoteSegment) continue;
        std::vector<uint8_t> notes(size);
        if (!ReadAt(file, offset, notes.data(), notes.size())) continue;
        if (const uint32_t version =
                VersionInNotes(notes, LittleEndian(&entry[elf.alignOffset], elf.fieldSize)))
            return version;
    }
    return 0;
}

}  // namespace

uint32_t ParseVersion(const char* text) {
    return text ? parseVersion(text) : 0;
}

uint32_t PackVersion(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    // Each part is cut to its low byte, so 256 would become 0; parseVersion refuses such parts
    // beforehand.
    return (a & 0xFF) << 24 | (b & 0xFF) << 16 | (c & 0xFF) << 8 | (d & 0xFF);
}

std::string FormatVersion(uint32_t version, bool trim) {
    uint8_t parts[4];
    SplitU32(version, parts[0], parts[1], parts[2], parts[3]);
    int count = 4;
    while (trim && count > 1 && parts[count - 1] == 0) --count;
    std::string text = std::to_string(parts[0]);
    for (int i = 1; i < count; ++i) text.append(".").append(std::to_string(parts[i]));
    return text;
}

void SplitU32(uint32_t value, uint8_t& a, uint8_t& b, uint8_t& c, uint8_t& d) {
    a = static_cast<uint8_t>(value >> 24);
    b = static_cast<uint8_t>(value >> 16);
    c = static_cast<uint8_t>(value >> 8);
    d = static_cast<uint8_t>(value);
}

uint32_t FindVersionInText(std::string_view data, std::string_view key) {
    const auto sameLetter = [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    };
    const auto found = std::search(data.begin(), data.end(), key.begin(), key.end(), sameLetter);
    // An empty key matches at the start, which in empty data is also the end, so that case must
    // not count as not found.
    if (found == data.end() && !key.empty()) return 0;
    const std::string_view rest = data.substr(static_cast<size_t>(found - data.begin()) + key.size());
    // Only the first match is tried: "App/1.4.2" with the key "app/" gives 0x01040200. The cut
    // matters because parseVersion skips blanks and would otherwise take a number from the next
    // line.
    return parseVersion(rest.substr(0, rest.find_first_of("/\\\"'\r\n\t")));
}

uint32_t FindVersionInFile(const std::string& path, std::string_view key) {
    const os::WholeFile file = os::readWholeFile(path, kMaxProgramFileSize);
    // An unreadable file gives the same 0 as one without a version.
    if (file.status != os::FileRead::kOk) return 0;
    return FindVersionInText(file.content, key);
}

bool ReadFileVersion(std::istream& file, std::string& version) {
    version.clear();
    // A failed allocation or a stream set to throw ends as false, with version still empty.
    try {
        const uint32_t found = FindVersionNote(file);
        if (found == 0) return false;
        version = FormatVersion(found, false);
        return true;
    } catch (...) {
        return false;
    }
}

bool GetFileVersion(const std::string& path, std::string& version) {
    // Through the reader that refuses what is not a regular file: a pipe in a library's place must not
    // hold the caller.
    os::WholeFile file = os::readWholeFile(path, kMaxProgramFileSize);
    if (file.status != os::FileRead::kOk) {
        // Matches ReadFileVersion, which also leaves the text empty when it returns false.
        version.clear();
        return false;
    }
    std::istringstream in(std::move(file.content), std::ios::binary);
    return ReadFileVersion(in, version);
}
