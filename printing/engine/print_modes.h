#pragma once
// The print modes. A mode fixes the resolutions, passes, grey levels, carriage speed class, highest print
// direction and the conversion rule of the head data. The modes are one constant table; a printer lists
// the rows its model, ink family and ink set may use, and builds the choice lists of the mode, direction,
// level and head-row settings from them. A job never names its mode: the job set-up looks it up from the
// job's resolutions, passes, levels, direction and HQ flag.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace printmode {

// A code packs up to four characters, the first in the highest used byte ('A2' = 0x4132).
constexpr uint32_t Code(std::string_view text) {
    uint32_t value = 0;
    for (const char ch : text) value = (value << 8) | static_cast<uint8_t>(ch);
    return value;
}

// Flags of a row.
inline constexpr uint8_t kFirstFamily = 0x80;
inline constexpr uint8_t kSecondFamily = 0x40;
inline constexpr uint8_t kDualCmykWide = 0x20;
inline constexpr uint8_t kDualCmyk = 0x10;
inline constexpr uint8_t kSingleInkSet = 0x08;

inline constexpr size_t kLabelSize = 46;

struct PrintMode {
    const char* name;
    uint32_t code;
    uint16_t xResolution, yResolution;
    uint8_t passes;       // multiplied by the model's pass multiplier in a printer's table
    uint8_t levelsIndex;  // levels - 1
    uint8_t hq;
    uint8_t speed;                      // 0..3
    uint8_t maxDirection;               // 0 uni, 1 bidi, 2 smart bidi
    uint8_t figure;                     // reported on the status port
    std::array<uint8_t, 3> levelSizes;  // drop sizes of grey levels 1..3, 0 = keep the job's
    uint8_t flags;
    std::string label;  // at most 45 characters

    int Levels() const { return levelsIndex + 1; }
    bool IsTestRow() const { return name[0] == 'T'; }
};

// The constant table: 84 rows in their designed order (the terminator row is not kept).
std::span<const PrintMode> BaseTable();

// 4 on model 8, 2 on models 4, 7, 10 and 14, else 1.
int PassMultiplier(int model);
// Models 8, 10, 11, 12, 13 and 14 run every speed class; the others stop at class 2.
bool HasFullSpeedRange(int model);
// Speed name of a class on a model.
const char* SpeedName(int model, int speed);

// The rows of one printer's table: passes multiplied (a stored 0 becomes 1), speed classes capped and
// labels written for every row before the first test row.
std::vector<PrintMode> PrinterTable(int model);

struct ListSettings {
    int model = 0;
    bool dualCmyk = false;      // "InkSet.EnableDualCMYKmode"
    bool secondFamily = false;  // started with "-uv"
    int headsPerColor = 1;      // "HeadsLayout.HeadsPerColor"
};

// A head-row choice: the number of banks and the offset of the first row.
struct HeadRowChoice {
    int banks = 1, offset = 0;
    std::string text;  // "%d: %d..%d"
};

// The printer's table and what it lists.
class PrintModeLists {
  public:
    explicit PrintModeLists(int model) : table_(PrinterTable(model)) {}

    // Lists the rows of the printer and builds the choice lists. The chosen values are corrected when
    // they lie beyond their lists: direction 2 without a 'C' or 'D' mode becomes 0, the level is capped
    // at the last entry, a head-row choice beyond its list becomes 0.
    struct Choices {
        int mode = 0, direction = 0, level = 0, headRows = 0;
    };
    Choices Build(const ListSettings& settings, Choices chosen);

    const std::vector<PrintMode>& Table() const { return table_; }
    // Indexes into Table() of the listed rows, in table order.
    const std::vector<size_t>& Listed() const { return listed_; }
    const PrintMode* ListedByCode(uint32_t code) const;
    // The label of the listed row with that code, else "Unknown print mode".
    std::string ModeName(uint32_t code) const;

    const std::vector<std::string>& ModeLabels() const { return modeLabels_; }
    const std::vector<std::string>& DirectionNames() const { return directionNames_; }
    const std::vector<std::string>& LevelTexts() const { return levelTexts_; }
    const std::vector<HeadRowChoice>& HeadRows() const { return headRows_; }

  private:
    std::vector<PrintMode> table_;
    std::vector<size_t> listed_;
    std::vector<std::string> modeLabels_, directionNames_, levelTexts_;
    std::vector<HeadRowChoice> headRows_;
};

}  // namespace printmode
