/*
 * Connects the framework's monitor pages to the automation objects. InstallWebMonitors fills the
 * hook table with the monitors' static writers and two local functions, one for controller names
 * and one for drivers. The driver hook looks a driver up by index and wraps it in a DriverView,
 * which forwards each request to the live driver and keeps no copy of its data.
 */
#include "devices/monitors/web_monitors.h"

#include "devices/base/zrf_auto.h"
#include "devices/base/zrf_drv.h"
#include "devices/base/zrpid.h"
#include "devices/monitors/auto_monitor.h"
#include "devices/monitors/phase_monitor.h"
#include "devices/monitors/pid_monitor.h"
#include "fieldbus/access/acc_dev.h"
#include "frameworklib/http/resources/web_monitors.h"

namespace {

class DriverView final : public WebMonitorDriver {
  public:
    explicit DriverView(ZRFdrv& driver) : driver_(driver) {}

    std::string Name() const override { return driver_.name; }
    int LogLevel() const override { return driver_.LogLevel(); }
    void SetLogLevel(int level) override { driver_.SetLogLevel(level); }
    // Without a device both logs read as off, and the toggles below do nothing.
    bool RxLog() const override { return driver_.device && driver_.device->debug.logRxPdo.load(); }
    bool TxLog() const override { return driver_.device && driver_.device->debug.logTxPdo.load(); }
    void ToggleRxLog() override {
        if (driver_.device) ACC_DEV::Debug::Toggle(driver_.device->debug.logRxPdo);
    }
    void ToggleTxLog() override {
        if (driver_.device) ACC_DEV::Debug::Toggle(driver_.device->debug.logTxPdo);
    }
    std::vector<WebIOEntry> IOList() const override {
        std::vector<WebIOEntry> list;
        for (const ZRFdrv::IOEntry& entry : driver_.GetIOList(nullptr, nullptr))
            list.push_back({entry.code, entry.name, entry.named});
        return list;
    }
    // The same driver call serves both methods: here it is made for the two counts and its list is
    // dropped, while IOList passes null for the counts.
    void IOListSize(int& modules, int& points) const override { driver_.GetIOList(&modules, &points); }
    uint64_t RxData(int n) const override {
        return Data(driver_.device ? driver_.device->rx.data() : nullptr, n);
    }
    uint64_t TxData(int n) const override {
        return Data(driver_.device ? driver_.device->tx.data() : nullptr, n);
    }

  private:
    // PDO numbers start at 1, so n = 1 reads pdos[0] and n = 8 is the last one accepted. A missing
    // device or another number gives 0, which the page cannot tell from a PDO holding 0. The
    // relaxed load suits a value shown by itself, as it orders no other data.
    static uint64_t Data(const ACC_PDO* pdos, int n) {
        if (!pdos || n < 1 || n > 8) return 0;
        return pdos[n - 1].shown.load(std::memory_order_relaxed);
    }

    ZRFdrv& driver_;
};

std::vector<std::string> PidNames() {
    std::vector<std::string> names;
    for (const ZRPID* pid : PidList()) names.push_back(pid->Name());
    return names;
}

// Null when there is no automation object or it has no driver for the index. Each successful call
// makes a new view that the caller owns; the driver itself is not owned.
std::unique_ptr<WebMonitorDriver> Driver(int index) {
    ZRFdrv* driver = ZRFauto::Instance ? ZRFauto::Instance->GetDriver(index) : nullptr;
    return driver ? MakeWebMonitorDriver(*driver) : nullptr;
}

}  // namespace

std::unique_ptr<WebMonitorDriver> MakeWebMonitorDriver(ZRFdrv& driver) {
    return std::make_unique<DriverView>(driver);
}

void InstallWebMonitors() {
    // This must stay a reference: a copy would leave the framework's table unchanged.
    WebMonitorHooks& hooks = WebMonitors();
    hooks.autoHtml = ZRFautoMonitor::WriteHtml;
    hooks.autoJson = ZRFautoMonitor::WriteJson;
    hooks.pidHtml = ZRFpidMonitor::WriteHtml;
    hooks.pidJson = ZRFpidMonitor::WriteJson;
    hooks.phaseHtml = ZRFphaseMonitor::WriteHtml;
    hooks.phaseJson = ZRFphaseMonitor::WriteJson;
    hooks.phaseToggleLog = ZRFphaseMonitor::ToggleLog;
    hooks.pidNames = PidNames;
    hooks.driver = Driver;
}
