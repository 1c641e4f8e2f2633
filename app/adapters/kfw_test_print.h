#pragma once
// The test prints as the program wires them: drawn for the print engine, with the inks, heads and
// head rows of the head link, and started and finished from the operator pages through the panel and
// machine control.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "printing/testprint/engine_intake.h"
#include "printing/testprint/test_draw_run.h"
#include "printing/testprint/test_print.h"

class KfwApp;

class KfwTestPrintHost : public TestPrintHost {
  public:
    explicit KfwTestPrintHost(KfwApp& app) : app_(app) {}

    Channel ChannelOf(int channel) override;
    Rows ActiveRows() override;
    int64_t Now() override;
    std::optional<HeadRecord> HeadAt(int channel, int position) override;
    std::string ModelName() override;
    // The machine's manufacturing id from its information file.
    std::string MachineInformation() override;
    std::optional<DriveSetting> DriveSettingRow(int index) override;
    bool SecondFamily() override;
    void SetTestPrintFlag() override;
    void SetReturnToCapping(bool on) override;
    int MachineStatus(int n) override;
    // Machine control's fault bits (halt 0x1, fold 0x4).
    uint32_t MachineStateWord() override;
    void MoveToCapping() override;
    void CloseCapping() override;

  private:
    KfwApp& app_;
};

class KfwTestDrawSession : public TestDrawSession {
  public:
    explicit KfwTestDrawSession(KfwApp& app) : app_(app) {}

    ZRFpage* CurrentPage() override;
    void ShowPage(const char* name) override;
    void ActivatePage(ZRFpage* page) override;
    void UpdatePages() override;
    void ClearJobEndTime() override;
    void AcceptRipConnections(bool accept) override;
    void EnterRemoteMode() override;
    void EnterLocalMode() override;
    // The safety controller's service button (models 12 and 13), and its service-mode output held off.
    bool ServiceButton() override;
    void HoldOutputAfter(int ms) override;
    // The remote panel shown over the pages: closed with the test print's end.
    bool TakeWidget30Pending() override;
    void NotifyWidgetPeers(int id, int state) override;
    int64_t MachineStatus(int n) override;

  private:
    KfwApp& app_;
};

// The heads speed test's thread: one at a time. Its job runs until it is aborted; the thread is joined
// when the next one starts and at the end.
class KfwSpeedTest {
  public:
    KfwSpeedTest() = default;
    ~KfwSpeedTest();
    KfwSpeedTest(const KfwSpeedTest&) = delete;
    KfwSpeedTest& operator=(const KfwSpeedTest&) = delete;
    // False while one runs.
    bool Start(std::function<void()> body);

  private:
    std::mutex mutex_;
    std::atomic<bool> running_{false};
    std::thread thread_;
};

// Everything of the test prints the application holds: made once the print engine exists.
struct KfwTestPrinting {
    KfwTestPrinting(KfwApp& app, PrintEngine& engine, int model);

    KfwTestPrintHost host;
    EngineIntake intake;
    TestPrints prints;
    KfwTestDrawSession session;
    TestDrawRunner runner;
    KfwSpeedTest speedTest;  // ended first
};
