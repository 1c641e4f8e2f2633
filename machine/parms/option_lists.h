#pragma once
// Choice lists of the parameter catalogue. A list is a null-terminated array of texts and a
// parameter's value is the index of the chosen text; texts in angle brackets are translation keys.
// The fixed lists are constant. A LateOptionList is handed to its parameter empty, at creation, and
// filled afterwards by the module that knows its texts (waveform scan, media profiles, print modes);
// its array stays where it is, so the parameter keeps pointing at the current texts.
#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace optionlists {

inline constexpr const char* kInstalled[] = {"Not installed", "Installed", nullptr};
inline constexpr const char* kEnabled[] = {"<Disabled>", "<Enabled>", nullptr};
inline constexpr const char* kOnOff[] = {"Off", "On", nullptr};
inline constexpr const char* kInkColours[] = {
    "<Unused>",      "<Black>",       "<Grey>",       "<Red>",          "<Orange>",        "<Golden Yellow>",
    "<Yellow>",      "<Green>",       "<Cyan>",       "<Blue>",         "<Violet>",        "<Magenta>",
    "<White>",       "<Transparent>", "<Light Grey>", "<Light Red>",    "<Light Orange>",  "<Light Yellow>",
    "<Light Green>", "<Light Cyan>",  "<Light Blue>", "<Light Violet>", "<Light Magenta>", "<Rhodamine>",
    "<Flavine>",     nullptr};
inline constexpr const char* kRollType[] = {"Standard", "Pneumatic", nullptr};
inline constexpr const char* kPercentSteps[] = {"10 %", "20 %", "30 %", "40 %",  "50 %", "60 %",
                                                "70 %", "80 %", "90 %", "100 %", nullptr};

// The widener list of a model: "E+L Widener" only on models 12 and 13.
const char* const* WidenerList(int model);
// The dryer list of a model (the texts of "Options.EnableDryer").
const char* const* DryerList(int model);

// Number of texts of a list (0 for none).
size_t Count(const char* const* list);

}  // namespace optionlists

// A list of at most N texts of at most 63 bytes each, filled after its parameter exists. Fill is
// meant for the start-up or the thread that owns the pages: readers of the list take no lock.
template <size_t N>
class LateOptionList {
  public:
    static constexpr size_t kTextSize = 64;

    LateOptionList() { entries_.fill(nullptr); }
    LateOptionList(const LateOptionList&) = delete;
    LateOptionList& operator=(const LateOptionList&) = delete;

    // The list as a parameter holds it; always null-terminated.
    const char* const* data() const { return entries_.data(); }
    size_t size() const { return optionlists::Count(entries_.data()); }

    // Replaces the texts. Texts beyond N are left out and a text is cut to 63 bytes; false then.
    bool Fill(std::span<const std::string> texts) {
        const size_t count = texts.size() < N ? texts.size() : N;
        entries_[count] = nullptr;  // shorter first, so that a reader never runs past the new end
        bool whole = count == texts.size();
        for (size_t i = 0; i < count; ++i) {
            const std::string_view t = std::string_view(texts[i]).substr(0, kTextSize - 1);
            whole = whole && t.size() == texts[i].size();
            t.copy(texts_[i].data(), t.size());
            texts_[i][t.size()] = '\0';
            entries_[i] = texts_[i].data();
        }
        return whole;
    }

  private:
    std::array<std::array<char, kTextSize>, N> texts_{};
    std::array<const char*, N + 1> entries_;
};
