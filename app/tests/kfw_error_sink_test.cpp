// The printer application's error sink as the framework calls it.
#include <gtest/gtest.h>

#include "app/kfw_app.h"
#include "frameworklib/tests/work_folder.h"
#include "machine/control/command_executor.h"
#include "oslayer/fs/atomic_file.h"

namespace {

// The text holds two parts, each in angle brackets and joined by "|". The history's notes show the
// same parts without the brackets, so code 77 gives the description "Error: #77" and the notes
// "Cannot move X|Z Axis not ready".
ErrorRecord Record(int32_t code, int32_t flags) {
    ErrorRecord record;
    record.unit = 3;
    record.code = code;
    record.flags = flags;
    record.codeText = "#" + std::to_string(code);
    record.text = "<Cannot move X>|<Z Axis not ready>";
    return record;
}

// Sends two records through one application: with flags 0 the error sets CMD_ERROR, enters the
// history and keeps remote mode; with kFilteredErrorFlag it does only the reverse, ending remote
// mode.
TEST(KfwErrorSinkTest, ErrorsReachTheHistoryTheErrorEventAndLocalMode) {
    WorkFolder folder("kfw_error_sink");
    KfwApp app;
    CTRL_Executor().CreateOwnEvents();
    CTRL_ResetErrorEvent();
    // Remote mode must be on first, or the checks below could not tell which record ended it.
    app.Control().EnterRemoteMode();

    ErrorRecord machineError = Record(77, 0);
    EXPECT_TRUE(app.SetError(&machineError));
    EXPECT_TRUE(CTRL_Executor().Event(CMD_ERROR)->isSet());
    const std::vector<EventLogEntry> events = app.ReadEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].code, EventLogEntry::kCodeError);
    EXPECT_EQ(events[0].description, "Error: #77");
    EXPECT_EQ(events[0].notes, "Cannot move X|Z Axis not ready");
    EXPECT_NE(events[0].time, 0);
    EXPECT_TRUE(app.Control().IsRemoteMode());

    // Cleared here so that the check after the filtered record shows that this record did not set
    // the event again.
    CTRL_ResetErrorEvent();
    ErrorRecord filtered = Record(58, kFilteredErrorFlag);
    EXPECT_TRUE(app.SetError(&filtered));
    EXPECT_FALSE(app.Control().IsRemoteMode());
    EXPECT_FALSE(CTRL_Executor().Event(CMD_ERROR)->isSet());
    // Still the one entry of code 77.
    EXPECT_EQ(app.ReadEvents().size(), 1u);

    // A null record is refused with false.
    EXPECT_FALSE(app.SetError(nullptr));
}

TEST(KfwErrorSinkTest, AnErrorAbortsTheRunningJobAndLeavesAnIdleMachineIdle) {
    WorkFolder folder("kfw_error_sink");
    KfwApp app;
    CTRL_Executor().CreateOwnEvents();
    ErrorRecord ripError = Record(248, 32);
    EXPECT_TRUE(app.SetError(&ripError));
    EXPECT_EQ(app.JobState(), JOB_IDLE);
    for (const int32_t running : {JOB_STARTING, JOB_RECEIVING, JOB_HEATING, JOB_PRINTING}) {
        // Set anew each round, as the round before left the job in JOB_ABORTING.
        app.JobState() = running;
        EXPECT_TRUE(app.SetError(&ripError));
        EXPECT_EQ(app.JobState(), JOB_ABORTING) << running;
    }
    // The executor is reached through a free function and outlives this application, so the event
    // is not left set for the next test.
    CTRL_ResetErrorEvent();
}

// A write of the program's files that runs into a full disk is an error the operator sees, once: it is
// in the history (and posted to the panel), not only in the log.
TEST(KfwErrorSinkTest, AFullDiskIsAnErrorOnce) {
    WorkFolder folder("kfw_error_sink");
    KfwApp app;
    app.errors.RegisterError(kMessageErrorCode, "$m", 0x20);
    CTRL_Executor().CreateOwnEvents();
    app.WatchDiskFull(true);
    const std::error_code full = std::make_error_code(std::errc::no_space_on_device);
    os::reportWrite("printjobs5.dat", full);
    // The second failure, on another file, adds no entry: the single event below names only
    // printjobs5.dat.
    os::reportWrite("counters2.dat", full);
    app.WatchDiskFull(false);
    const std::vector<EventLogEntry> events = app.ReadEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].description, "Error: #900");
    // The system's wording differs between platforms, so the expected text is built from the same
    // error code.
    EXPECT_EQ(events[0].notes, "Disk full|printjobs5.dat: " + full.message());
    EXPECT_TRUE(CTRL_Executor().Event(CMD_ERROR)->isSet());
    CTRL_ResetErrorEvent();
}

}  // namespace
