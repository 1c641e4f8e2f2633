#pragma once
// The ink set: each channel's ink (its waveform) and colour, the switch that takes a channel out of
// printing, the dual-CMYK mode, the nozzle activation values, and the installation of waveform files
// from drive D:. A new ink or colour scans the waveforms again, rebuilds the print modes and downloads
// the waveforms to every head.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "frameworklib/ui/zrf_page.h"
#include "machine/parms/machine_parameters.h"

namespace printer {
class Printer;
}

class UI_PAGE_InkSet : public ZRFpage {
  public:
    static constexpr int kMenuEntry = 242;
    static constexpr int kFirstLabel = 1628;
    static constexpr int kFirstInk = 243, kFirstColour = parm::kColourIndex, kFirstImage = 119,
                         kFirstDisable = 259;
    static constexpr int kDualCmykLabel = 1637, kDualCmyk = 267;
    static constexpr int kNozzleLabel = 1638, kFire6Interval = 307, kFire6Duration = 308, kFire6Density = 309,
                         kFire6Pulses = 310;
    static constexpr int kInstallWaveform = 161;
    static constexpr int kMaxChannels = 8;
    static constexpr int kNozzleLevel = 3;
    static constexpr size_t kMaxOffered = 32;

    UI_PAGE_InkSet();
    void BuildControls(ZRFpage* target) override;
    void OnEnter() override;
    // The install button shows while drive D: holds waveform files.
    void OnUpdate(bool blink) override;
    // The counters are saved; they are not read back (that would count a power cycle).
    void OnLeave() override;
    bool OnEvent(int id, bool async) override;

    // The waveform files on drive D:, by name.
    static std::vector<std::string> DriveWaveforms();
    // Copies a waveform file of drive D: into the program's inks and commits it; false for a name that
    // is not a bare file name or a copy that failed (the inks keep what they had).
    static bool InstallWaveform(const std::string& name);
    // The waveforms of every channel's ink and colour to every head present, channel by channel and
    // row by row.
    static void DownloadWaveforms(printer::Printer& printer, bool flag);

  private:
    void OfferInstallation();

    std::vector<std::string> waveforms_;  // the files found at the last update
};

const char* InkSetName();
