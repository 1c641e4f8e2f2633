#pragma once
// The system settings: language, printer name, network address, mask and gateway, the RIP link's kind,
// the system clock's date and time and, for the highest levels, the skin. A new address, mask or link
// kind starts the RIP ports again; the date and time fields show the clock and, on a system that keeps
// its clock in UTC and lets the panel set it, set it.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "frameworklib/ui/zrf_page.h"

class UI_PAGE_SystemSettings : public ZRFpage {
  public:
    static constexpr int kMenuEntry = 230;
    static constexpr int kFirstLabel = 1628;
    static constexpr int kLanguage = 231, kPrinterName = 232, kAddress = 233, kMask = 234, kGateway = 235;
    static constexpr int kDate = 236, kTime = 237, kSkin = 238, kRipLink = 1460;
    static constexpr int kSkinLevel = 5;

    UI_PAGE_SystemSettings();
    void BuildControls(ZRFpage* target) override;
    // The date and time fields show the clock.
    void OnUpdate(bool blink) override;
    bool OnEvent(int id, bool async) override;

    using Time = std::chrono::system_clock::time_point;
    // The clock as the fields show it: "%d/%m/%Y" and "%H:%M:%S", in UTC or local time.
    static std::string DateText(Time now, bool utc);
    static std::string TimeText(Time now, bool utc);
    // The UTC clock with its time of day replaced (seconds since midnight, 0 … 86399); none outside.
    static std::optional<Time> WithTimeOfDay(Time now, int64_t seconds);
    // The UTC clock with its date replaced by the local calendar date of `date` (seconds since 1970);
    // none for a date that cannot be converted.
    static std::optional<Time> WithDate(Time now, int64_t date);
};

const char* SystemSettingsName();
