// The print road of the program: RIP and test jobs through the print engine, the swathe transfer to
// simulated head controllers (shared sections and plain sockets) and the print loop on a machine in its
// simulated mode, wired as the program wires them. The job's record is read back by the independent
// reader of the machine data files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/adapters/kfw_cleaning.h"
#include "app/adapters/kfw_engine.h"
#include "app/adapters/kfw_print_job.h"
#include "devices/tests/device_fixture.h"
#include "frameworklib/app/zrf_app.h"
#include "machine/control/machine_control.h"
#include "machine/control/print_job_control.h"
#include "machine/data/machine_data.h"
#include "machine/events/event_log.h"
#include "machine/model/plotter.h"
#include "machine/tests/data_files_script.h"
#include "printing/engine/print_engine.h"
#include "printing/heads/swathe_transfer.h"
#include "printing/testprint/engine_intake.h"
#include "printing/tests/head_link_fixture.h"
#include "printing/tests/test_print_fixture.h"

namespace {

constexpr int kModel = 5;  // the head controllers are programs on this PC: swathes may go as shared sections

class PrintRoadTest : public HeadLinkTest {
  protected:
    void SetUp() override {
        HeadLinkTest::SetUp();
        setenv("KOA_SHM_PREFIX", ("koa-road-" + std::to_string(getpid()) + "-").c_str(), 1);
        CreateCatalogue(kModel);
        Set("InkSet.EnableDualCMYKmode", 0);
        Set("Status.PrintWidth", 100);
        for (int c = 1; c <= 2; ++c) {
            Set(("InkSet.Color" + std::to_string(c) + ".ColorIndex").c_str(), c);
            ZRFparm::Find(("InkSet.Color" + std::to_string(c) + ".InkWaveform").c_str()).SetText("Ink");
            // The simulated heads report no heating: they are at temperature at once.
            Set(("InkSupply.Color" + std::to_string(c) + ".TargetTemperature").c_str(), 0);
        }
        sim::HeadControllerOptions base;
        base.swatheNozzles = HeadLink::GeometryOf(kModel).swatheNozzles;
        StartControllers(2, base);
        HeadLink& link = CreateLink(Options(kModel));
        Initialise();
        ASSERT_TRUE(
            Eventually([&] { return Sim(1).DataConnections() == 1 && Sim(2).DataConnections() == 1; }));
        transfer_ = std::make_unique<SwatheTransfer>(link, jobState_, SwatheTransferOptions{&clock_});
        host_ = std::make_unique<KfwEngineHost>(app_, link, *transfer_, data_, events_, cleanings_, -1);
        host_->pauseStart = &pauseStart_;
        host_->remoteTimeOutStart = &remoteTimeOutStart_;
        PrintEngineOptions o;
        o.clock = &clock_;
        o.model = kModel;
        o.workers = 2;
        o.jobState = &jobState_;
        engine_ = std::make_unique<PrintEngine>(*host_, o);
        engine_->BuildPrintModeLists(&catalogue_->lists());
        ControlOptions simulated;
        simulated.noCtrl = true;  // the machine in its simulated mode
        control_.SetOptions(simulated);
        control_.RemoteModeEvent().set();
        printLink_ = std::make_unique<KfwPrintJobLink>(app_, link, jobState_);
        printJob_ = std::make_unique<PrintJobControl>(control_, *printLink_, drives_);
        WirePrintJob(*host_, *engine_, *transfer_, *printLink_, *printJob_);
        data_.LoadPrintJobs();
    }
    void TearDown() override {
        engine_.reset();
        printJob_.reset();
        transfer_.reset();
        HeadLinkTest::TearDown();
        unsetenv("KOA_SHM_PREFIX");
    }

    static PrintJobInfo RipJob(int height) {
        PrintJobInfo job;
        job.name = "Road flowers";
        job.request = {64, height, 600, 600, 2, 1, 0, 0, 7, {0, 1, 2, 3}, 4};
        return job;
    }
    // Feeds `lines` lines of a pattern in both head rows.
    void Feed(int lines) {
        for (int y = 0; y < lines; ++y) {
            for (int row = 0; row < 2; ++row) {
                auto buffer = engine_->GetLineBuffer(row);
                for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<uint8_t>((i + y) * 37);
            }
            engine_->SubmitLine();
        }
    }

    std::atomic<int32_t> jobState_{0};
    std::atomic<int64_t> pauseStart_{0}, remoteTimeOutStart_{0};
    ZRFapp app_;
    MachineData data_{clock_};
    EventLog events_{clock_};
    JobCleanings cleanings_;
    std::unique_ptr<SwatheTransfer> transfer_;
    std::unique_ptr<KfwEngineHost> host_;
    std::unique_ptr<PrintEngine> engine_;
    DeviceBench bench_;
    CommandExecutor executor_{bench_.clock};
    PLOTTER plotter_{ZRFauto::Options{&bench_.clock, &bench_.manager, false}};
    MachineControl control_{executor_, plotter_, jobState_};
    MotionDrives drives_;
    std::unique_ptr<KfwPrintJobLink> printLink_;
    std::unique_ptr<PrintJobControl> printJob_;
};

}  // namespace

TEST_F(PrintRoadTest, RipJobPrintsEveryPassThroughSharedSectionsAndIsRecordedComplete) {
    const int height = 3000;
    ASSERT_TRUE(engine_->StartPrintJob(RipJob(height)));
    EXPECT_EQ(engine_->JobFlags(), 0);  // a RIP job
    const int32_t swathes = engine_->TotalSwathes();
    ASSERT_GE(swathes, 3);
    Feed(height);
    EXPECT_TRUE(engine_->EndPrintJob());
    EXPECT_EQ(engine_->PrintedSwathes(), swathes);
    EXPECT_EQ(engine_->LastJobStatus(), 1);
    EXPECT_GT(Sim(1).Swathes(0).size(), 0u);
    EXPECT_FALSE(Sim(1).Swathes(0).front().section.empty());  // the section's name travelled
    EXPECT_GT(printJob_->Stats().jobMetres, 0.0f);
    const auto f = data_script::Read("jobs5", "printjobs5.dat");
    data_script::ExpectFields(f, {{"0.Name", "Road flowers"}, {"0.Status", "1"}});
    // The job's end is when the printer stood from then on: the remote mode's time-out counts from it.
    EXPECT_EQ(std::to_string(pauseStart_.load()), f.at("0.EndTime"));
    EXPECT_EQ(remoteTimeOutStart_.load(), pauseStart_.load());
}

TEST_F(PrintRoadTest, TestJobPrintsEveryPassThroughTheSockets) {
    ASSERT_TRUE(engine_->StartTestJob("road test", 64, 8000, 600, 600, 0, 1, 0));
    EXPECT_EQ(engine_->JobFlags(), 1);  // a local test job: machine control skips the media-end watch
    const int32_t swathes = engine_->TotalSwathes();
    ASSERT_GE(swathes, 3);
    Feed(8000);
    EXPECT_TRUE(engine_->EndPrintJob());
    EXPECT_EQ(engine_->JobFlags(), 0);
    EXPECT_EQ(engine_->PrintedSwathes(), swathes);
    ASSERT_GT(Sim(1).Swathes(0).size(), 0u);
    EXPECT_TRUE(Sim(1).Swathes(0).front().section.empty());
    EXPECT_FALSE(Sim(1).Swathes(0).front().data.empty());
}

TEST_F(PrintRoadTest, AbortHalfwayEndsCleanlyWithItsRecord) {
    const int height = 8000;
    ASSERT_TRUE(engine_->StartPrintJob(RipJob(height)));
    const int32_t swathes = engine_->TotalSwathes();
    // The last swathes lack their lines: the job cannot end before the abort.
    Feed(height - 3000);
    ASSERT_TRUE(Eventually([&] { return engine_->PrintedSwathes() >= 1; }));
    engine_->RequestAbort(0, 0, 0);
    engine_->EndPrintJob();
    EXPECT_LT(engine_->PrintedSwathes(), swathes);
    EXPECT_TRUE(LogCount("Control", "PrintJobControl::EndJob ") >= 1);
    EXPECT_EQ(engine_->LastJobStatus(), 3);
    const auto f = data_script::Read("jobs5", "printjobs5.dat");
    data_script::ExpectFields(f, {{"0.Name", "Road flowers"}, {"0.Status", "3"}});
}

// A test print of the operator's buttons ("Test draw") drawn per channel, through the print engine and the
// swathe transfer to the simulated controllers: every swathe printed, none of it in the job history.
TEST_F(PrintRoadTest, TestDrawPrintsThroughTheControllersAndLeavesNoHistoryRecord) {
    Set("Settings.EventLog.EnableLog", 1);
    EngineIntake intake(*engine_);
    RecordingHost machine;
    machine.channels = {{"Ink", "Black", 1, true}, {"Ink", "Cyan", 8, true}};
    machine.rows = {2558, 1, 0};
    TestPrints prints(intake, machine, 0);
    prints.Run(25);
    EXPECT_EQ(engine_->LastJobStatus(), 1);
    EXPECT_GE(engine_->PrintedSwathes(), 1);
    for (const int n : {1, 2}) {
        const auto swathes = Sim(n).Swathes(0);
        ASSERT_FALSE(swathes.empty()) << n;
        EXPECT_TRUE(std::any_of(swathes.begin(), swathes.end(), [](const auto& s) {
            return std::any_of(s.data.begin(), s.data.end(), [](uint8_t b) { return b != 0; });
        })) << n;
    }
    EXPECT_TRUE(data_.GetPrintJobs(false).empty());
    EXPECT_FALSE(std::filesystem::exists("printjobs5.dat"));
}
