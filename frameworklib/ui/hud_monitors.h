#pragma once
// The monitor windows of the UI framework as far as their construction goes: each is a HUDwnd titled
// "ZRFauto Monitor" until it is shown. No window exists at construction; drawing, input and the window
// itself come with the UI framework.
#include <string>

inline constexpr int kDeviceMonitorCount = 64;
inline constexpr int kFunctionBlockMonitorCount = 64;
inline constexpr int kPidMonitorCount = 32;

class HUDwnd {
  public:
    HUDwnd() = default;
    virtual ~HUDwnd() = default;
    HUDwnd(const HUDwnd&) = delete;
    HUDwnd& operator=(const HUDwnd&) = delete;

    const std::string& Title() const { return title_; }
    const std::string& FontName() const { return fontName_; }

  private:
    std::string title_ = "ZRFauto Monitor";
    std::string fontName_ = "Arial";
};

class ZRFautoMonitor : public HUDwnd {};
class ZRFdrvMonitor : public HUDwnd {};
class ZRFfbMonitor : public HUDwnd {};
class ZRFgatewayMonitor : public HUDwnd {};
class ZRFphaseMonitor : public HUDwnd {};
class ZRFpidMonitor : public HUDwnd {};
