#pragma once
// Shared fixture of the print engine tests: the parameter catalogue of a model in a fresh working
// folder, a host that keeps every swathe sent and stands in for the print loop, and the engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "frameworklib/parms/zrf_parm.h"
#include "frameworklib/tests/work_folder.h"
#include "machine/parms/parameter_catalogue.h"
#include "oslayer/time/clock.h"
#include "printing/engine/print_engine.h"
#include "printing/heads/head_link.h"
#include "printing/tests/parameter_setting.h"

class FakeEngineHost : public PrintEngineHost {
  public:
    using Key = std::tuple<int, int, int>;  // swathe, head row, bank

    void RaiseError(int32_t code, int32_t sub1, int32_t sub2) override {
        std::lock_guard lock(mutex);
        errors.push_back({code, sub1, sub2});
    }
    ActiveRows ActiveHeadRows() override {
        // As the head link applies "Settings.ActiveHeadsRows".
        const auto table =
            ActiveRowsTable(std::clamp(static_cast<int>(ZRFparm::Find("HeadsLayout.HeadsPerColor")), 1, 8));
        const int chosen = static_cast<int>(ZRFparm::Find("Settings.ActiveHeadsRows"));
        const auto entry = chosen >= 0 && chosen < static_cast<int>(table.size())
                               ? table[static_cast<size_t>(chosen)]
                               : table[0];
        return {entry.banks,
                swatheNozzles - static_cast<int>(ZRFparm::Find("HeadsLayout.DisableNozzles.Bottom"))};
    }
    int32_t StartHeads(const PrintJobInfo&, const printjob::JobGeometry&, const uint8_t* drives) override {
        driveOverride = drives;
        ++headStarts;
        return printFlowWindow;
    }
    int32_t HeadLinkState() override { return headLinkState.load(); }
    bool ReducedDrops(int row, int) override { return row == reducedRow; }
    void SendSwathe(int row, int bank, int swathe, std::span<const uint8_t> data,
                    const std::string& name) override {
        std::lock_guard lock(mutex);
        sent[{swathe, row, bank}] = std::vector<uint8_t>(data.begin(), data.end());
        names.push_back(name);
        ++sentCount;
        changed.notify_all();
    }
    void SavePrintJob(const PrintJobRecord& record, bool append) override {
        saved.emplace_back(record, append);
    }
    std::optional<IdleSpan> IdleSince() override { return idle; }
    void EventDialog(int code) override { dialogs.push_back(code); }
    void FeedsChanged(const printjob::JobGeometry& job) override {
        std::lock_guard lock(mutex);
        feeds.push_back({job.mediaSteps[0], job.initialFeed});
    }
    std::string UserName() override { return "operator"; }
    // Stands in for the print loop while the engine waits for the end of the printing.
    void WaitPrintingComplete() override {
        if (whilePrinting) whilePrinting();
    }
    void AddInkUsage(const std::string& ink, int colour, double millilitres) override {
        inkUsage.push_back({ink, colour, millilitres});
    }
    // Waits (bounded) until `count` swathes were sent.
    bool WaitSent(size_t count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(60), [&] { return sentCount >= count; });
    }

    struct Raised {
        int32_t code, sub1, sub2;
        bool operator==(const Raised&) const = default;
    };
    int swatheNozzles = 2558;
    int32_t printFlowWindow = 10000;
    // The drive table the last job start handed to the heads (null: their own settings), and the starts.
    const uint8_t* driveOverride = nullptr;
    int headStarts = 0;
    std::atomic<int32_t> headLinkState{3};
    int reducedRow = -1;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Raised> errors;
    std::map<Key, std::vector<uint8_t>> sent;
    std::vector<std::string> names;
    size_t sentCount = 0;
    std::vector<std::pair<PrintJobRecord, bool>> saved;  // record, append
    std::optional<IdleSpan> idle;
    std::vector<int> dialogs;                        // the job start and end events, in order
    std::vector<std::pair<int32_t, int32_t>> feeds;  // media step of pass 0, first move; at each change
    struct InkUse {
        std::string ink;
        int colour;
        double millilitres;
    };
    std::vector<InkUse> inkUsage;
    std::function<void()> whilePrinting;
};

class PrintEngineTest : public ::testing::Test, protected ParameterSetting {
  protected:
    void SetUp() override {
        ZRFparm::ResetStore();
        ZRFparm::SetSaveClock(clock_);
    }
    void TearDown() override {
        engine_.reset();
        catalogue_.reset();
        ZRFparm::ResetStore();
    }

    // The catalogue of `model` with `colours` head rows, each printing (an ink and a colour index).
    void CreateCatalogue(int model, int colours) {
        model_.id = static_cast<int8_t>(model);
        catalogue_ = std::make_unique<ParameterCatalogue>(model_);
        ZRFparm::Load();
        Set("HeadsLayout.NumberOfColors", colours);
        Set("InkSet.EnableDualCMYKmode", 0);
        Set("Status.PrintWidth", 100);
        for (int c = 1; c <= colours; ++c) {
            Set(("InkSet.Color" + std::to_string(c) + ".ColorIndex").c_str(), c);
            ZRFparm::Find(("InkSet.Color" + std::to_string(c) + ".InkWaveform").c_str()).SetText("Ink");
        }
        host_.swatheNozzles = HeadLink::GeometryOf(model).swatheNozzles;
    }

    PrintEngine& CreateEngine(int model, int workers = 3, bool uv = false) {
        PrintEngineOptions o;
        o.clock = &clock_;
        o.model = model;
        o.workers = workers;
        o.secondFamily = uv;
        engine_ = std::make_unique<PrintEngine>(host_, o);
        engine_->BuildPrintModeLists(&catalogue_->lists());
        return *engine_;
    }

    // Packs grey levels first pixel in the top bits into the line buffer of a head row.
    static void PackLine(std::span<uint8_t> out, const std::vector<uint8_t>& grey, int bits) {
        std::fill(out.begin(), out.end(), 0);
        const int perByte = 8 / bits;
        for (size_t x = 0; x < grey.size(); ++x)
            out[x / perByte] |=
                static_cast<uint8_t>(grey[x] << (8 - bits * (static_cast<int>(x) % perByte + 1)));
    }

    WorkFolder folder_{"print_engine"};
    os::TestClock clock_{true};
    MachineModel model_;
    std::unique_ptr<ParameterCatalogue> catalogue_;
    FakeEngineHost host_;
    std::unique_ptr<PrintEngine> engine_;
};
