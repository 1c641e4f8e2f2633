#pragma once
// What the framework's monitor pages and the log page's debug-window menu need of the automation
// side, which lies above the framework: the automation library fills the hooks when it is linked.
// Until then the monitor pages show empty tables and the menu lists no devices and no controllers.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class ZRFhttpresource;

// One entry of a driver's I/O description list (ended by code 0).
struct WebIOEntry {
    int32_t code = 0;
    std::string name;
    bool named = false;  // false: an unnamed gap
};

// One driver of the automation object, as the PDO monitor page reads and switches it. Reads and
// switches may come from any thread while the automation loop runs.
class WebMonitorDriver {
  public:
    virtual ~WebMonitorDriver() = default;
    virtual std::string Name() const = 0;
    // The driver's log level, 0..5.
    virtual int LogLevel() const = 0;
    virtual void SetLogLevel(int level) = 0;
    // The RX and TX logging of its access device; false without a device.
    virtual bool RxLog() const = 0;
    virtual bool TxLog() const = 0;
    virtual void ToggleRxLog() = 0;
    virtual void ToggleTxLog() = 0;
    virtual std::vector<WebIOEntry> IOList() const = 0;
    // Modules and the largest number of points of a module of the I/O list.
    virtual void IOListSize(int& modules, int& points) const = 0;
    // The current 64-bit data of RxPDO or TxPDO n (1..8); 0 outside.
    virtual uint64_t RxData(int n) const = 0;
    virtual uint64_t TxData(int n) const = 0;
};

struct WebMonitorHooks {
    void (*autoHtml)(ZRFhttpresource& reply) = nullptr;
    void (*autoJson)(ZRFhttpresource& reply) = nullptr;
    void (*pidHtml)(ZRFhttpresource& reply) = nullptr;
    void (*pidJson)(ZRFhttpresource& reply, int index) = nullptr;
    void (*phaseHtml)(ZRFhttpresource& reply) = nullptr;
    void (*phaseJson)(ZRFhttpresource& reply) = nullptr;
    void (*phaseToggleLog)(int index) = nullptr;
    // The named PID controllers, in list order.
    std::vector<std::string> (*pidNames)() = nullptr;
    // Driver `index` of the automation object; null past the last.
    std::unique_ptr<WebMonitorDriver> (*driver)(int index) = nullptr;
};

WebMonitorHooks& WebMonitors();
