#pragma once
// Change detection between two page updates. A page whose controls depend on the machine's state reads
// that state at each update and builds itself again when it changed: ChangeWatch watches one 32-bit
// value (the machine status, the job state), FlagWatch the pattern of up to 16 one-bit flags.
#include <cstdint>
#include <initializer_list>

class ChangeWatch {
  public:
    // Takes `value` as the one last seen (when the page builds its controls).
    void Reset(int32_t value) { last_ = value; }
    // Whether `value` differs from the one last seen; a changed value becomes the one last seen.
    bool Changed(int32_t value);

  private:
    int32_t last_ = 0;
};

class FlagWatch {
  public:
    static constexpr int kMaxFlags = 16;

    // Flag i is bit i of the pattern; flags beyond the 16th are not watched.
    static uint16_t Pattern(std::initializer_list<bool> flags);
    void Reset(std::initializer_list<bool> flags) { last_ = Pattern(flags); }
    // Whether the pattern differs from the one last seen; a changed pattern becomes the one last seen.
    bool Changed(std::initializer_list<bool> flags);

  private:
    uint16_t last_ = 0;
};
