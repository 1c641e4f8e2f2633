#pragma once
// Small services of the framework: the component version list, the time formatter, the standard
// CRC-32, a text file split into lines and fields, the program's pseudo-random generator and the
// finder of the newest firmware update file.
#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The list of components and their versions, 64 entries of at most 63 characters, each "name: version".
class VersionList {
  public:
    static constexpr std::size_t kEntries = 64;
    static constexpr std::size_t kEntryLength = 63;

    // Sets the entry of a component: the first entry that begins with `name`, else the first empty
    // one. A list whose entries all belong to other components stays unchanged (false). `wasEmpty`
    // tells the caller that this was the first entry (the application's own version).
    bool AddVersion(std::string_view name, std::string_view version, bool* wasEmpty = nullptr);
    // The entries that are set, in list order.
    std::vector<std::string> Entries() const;

  private:
    mutable std::mutex mutex_;
    std::array<std::string, kEntries> entries_;
};

// Flags of FormatTime. kDuration excludes every other flag.
enum FormatTimeFlag : int32_t {
    kTimeDate = 0x01,          // "%d/%m/%y "
    kTimeClock = 0x02,         // "%H:%M:%S"
    kTimeMilliseconds = 0x04,  // ".%03d"
    kTimeDuration = 0x08,      // "[d:]h:mm:ss" of `seconds` as a duration
    kTimeCompactDate = 0x10,   // "%y%m%d"
    kTimeLongDate = 0x20,      // "%d/%m/%Y "
    kTimeHourMinute = 0x40,    // "%H:%M"
};

// Formats a time (seconds since 1970) with the pieces of `flags` in their fixed order, in UTC when
// `utc` is true, else in local time. Safe on any thread; the result is the caller's own.
std::string FormatTime(int32_t flags, int64_t seconds, int32_t milliseconds, bool utc);

// The standard CRC-32 (IEEE 802.3: reflected, initial value all ones, result complemented).
uint32_t Crc32(std::span<const uint8_t> data);
uint32_t Crc32(const void* data, std::size_t length);

// A text file held in memory, split into lines. Only lines ended by LF count; a CR before the LF
// is removed.
class TextLines {
  public:
    // Reads the whole file; a file that does not exist or cannot be read leaves the object empty.
    void Load(const std::string& path);
    // Splits line `index` in place at runs of the separator characters, skipping separators at its
    // start, so empty fields never appear. Each field goes to the next place of `fields`; a place
    // for which no field remains receives null. Returns the number of fields stored.
    int32_t SplitLine(int32_t index, std::string_view separators, std::span<const char*> fields);
    void Free();

    int32_t lineCount() const { return static_cast<int32_t>(lines_.size()); }
    const char* line(int32_t index) const { return lines_.at(static_cast<std::size_t>(index)); }

  private:
    std::vector<char> buffer_;
    std::vector<char*> lines_;
};

// The state table of the additive lagged-Fibonacci generator: 31 words, shared by every generator
// that uses it.
class RandomState {
  public:
    static constexpr int32_t kWords = 31;

    // The table reached from `seed`: word 0 := seed, word i := word (i-1) * 1103515145 + 12345,
    // then 310 steps of the generator.
    explicit RandomState(uint32_t seed);
    // The program's table, in the state reached from the seed 1.
    static RandomState& Shared();

    // One step at the positions given; advances them.
    int32_t Step(int32_t& front, int32_t& rear);

  private:
    std::mutex mutex_;
    std::array<uint32_t, kWords> words_{};
};

class RandomGenerator {
  public:
    explicit RandomGenerator(RandomState& state = RandomState::Shared()) : state_(state) {}
    // The next value, 0 ... 2^31 - 1.
    int32_t Next() { return state_.Step(front_, rear_); }

  private:
    RandomState& state_;
    int32_t front_ = 3;
    int32_t rear_ = 0;
};

// The folders searched for update files: with an embedded system "C:/Updates" only, else the
// framework folder's "Updates" and then the working folder's "Updates".
std::vector<std::string> UpdateFolders(std::string_view frameworkPath, bool embedded);

// The highest version number among the files named prefix, '-', number, '.', extension in the
// folders; 0 when there is none. `pathOut` receives "folder/name" of that file and is left unchanged
// when there is none.
int32_t FindLatestUpdate(std::string_view prefix, std::string_view extension, std::string* pathOut,
                         const std::vector<std::string>& folders);
// The same in the application's update folders.
int32_t FindLatestUpdate(std::string_view prefix, std::string_view extension, std::string* pathOut);
