/*
 * Checks what SinkError does with an error record by handing it services that write down each
 * action as a string, so that both the choice of actions and their order can be compared. An
 * ordinary error is handled, requests an abort and ends as a history event, while a filtered or
 * dropped one leaves that path early. The history entry is then packed and compared with its byte
 * layout. The last tests cover the machine status, whose accepted changes are counted by a
 * semaphore once one has been created.
 */
#include "machine/control/error_sink.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "devices/tests/device_fixture.h"

namespace {

// Records every service the sink calls, in order.
class RecordingServices : public ErrorSinkServices {
  public:
    // The answer comes from the field a test sets; the question itself is not recorded in calls.
    bool GlueApplicationMode() override { return glueMode; }
    void PostPanelCommand(uint64_t code, int64_t argument) override {
        calls.push_back("post " + std::to_string(code) + " " + std::to_string(argument));
    }
    void EnterLocalMode() override { calls.push_back("local"); }
    void HandleError(const ErrorRecord& record) override { calls.push_back("handle " + record.codeText); }
    void RequestAbort(int32_t code, int32_t sub1, int32_t sub2) override {
        calls.push_back("abort " + std::to_string(code) + "/" + std::to_string(sub1) + "/" +
                        std::to_string(sub2));
    }
    // The call goes into the common list for its order, and the entry is kept separately for its
    // contents.
    void AppendEvent(const EventLogEntry& entry) override {
        calls.push_back("event");
        events.push_back(entry);
    }

    bool glueMode = false;
    std::vector<std::string> calls;
    std::vector<EventLogEntry> events;
};

// The code text is built from code and sub1, so 77 and 1 give "#77,1". The angle brackets in the
// text are there to show where they are kept and where they are removed.
ErrorRecord Record(int32_t unit, int32_t code, int32_t sub1, int32_t sub2 = 0, int32_t flags = 0) {
    ErrorRecord record;
    record.unit = unit;
    record.code = code;
    record.sub1 = sub1;
    record.sub2 = sub2;
    record.flags = flags;
    record.codeText = "#" + std::to_string(code) + "," + std::to_string(sub1);
    record.text = "<Cannot move X>|<Z Axis not ready>";
    return record;
}

TEST(ErrorSinkTest, MachineErrorIsLoggedHandledAbortedRecordedAndPosted) {
    RecordingServices services;
    LogLines log;
    EXPECT_TRUE(SinkError(services, Record(3, 77, 1, 2)));
    EXPECT_EQ(services.calls, (std::vector<std::string>{"handle #77,1", "abort 77/1/2", "event"}));
    EXPECT_EQ(log.From("Control"),
              std::vector<std::string>{"SetError: #77,1 = <Cannot move X>|<Z Axis not ready>"});
    ASSERT_EQ(services.events.size(), 1u);
    EXPECT_EQ(services.events[0].code, 200);
    EXPECT_EQ(services.events[0].description, "Error: #77,1");
    // The history drops the angle brackets and keeps the bar, while the log line above keeps both.
    EXPECT_EQ(services.events[0].notes, "Cannot move X|Z Axis not ready");
    // The sink leaves the time at 0; it is EventLog::Append that enters one.
    EXPECT_EQ(services.events[0].time, 0);
}

TEST(ErrorSinkTest, FilteredErrorOnlyEntersLocalMode) {
    RecordingServices services;
    LogLines log;
    // The result is true as for an ordinary error, though nothing is handled, aborted or added to
    // the history.
    EXPECT_TRUE(SinkError(services, Record(3, 58, 0, 0, kFilteredErrorFlag)));
    EXPECT_EQ(services.calls, std::vector<std::string>{"local"});
    EXPECT_EQ(log.From("MainApp"), std::vector<std::string>{"EnterLocalMode due to filtered error #58,0"});
    EXPECT_TRUE(log.From("Control").empty());
}

TEST(ErrorSinkTest, DroppedRecords) {
    struct Case {
        ErrorRecord record;
        bool glueMode;
        std::vector<std::string> calls;
    };
    // Code 905 with sub-code 2 gives the same panel command with and without the filter flag and
    // never enters local mode, so this case has to be decided before the filter flag is looked at.
    const std::vector<Case> cases = {
        {Record(103, 500, 58), true, {}},
        {Record(0, 905, 2), false, {"post 30 0"}},
        {Record(0, 905, 2, 0, kFilteredErrorFlag), false, {"post 30 0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.record.codeText);
        RecordingServices services;
        services.glueMode = c.glueMode;
        EXPECT_FALSE(SinkError(services, c.record));
        EXPECT_EQ(services.calls, c.calls);
    }
    // Without the glue mode, or from another unit, the same code is a real error.
    for (const auto& [record, glueMode] :
         {std::pair{Record(103, 500, 58), false}, {Record(104, 500, 58), true}}) {
        RecordingServices services;
        services.glueMode = glueMode;
        EXPECT_TRUE(SinkError(services, record));
        EXPECT_EQ(services.events.size(), 1u);
    }
}

// The layout is time at 0, duration at 4, metres at 8, code at 12, description at 13 with 38 bytes
// and notes at 51 with 77 bytes, 128 bytes in all.
TEST(ErrorSinkTest, HistoryEntryIsPackedAtItsOffsetsAndCut) {
    ErrorRecord record = Record(3, 64, 31);
    record.codeText = std::string(60, 'C');
    record.text = "<" + std::string(100, 'n') + ">";
    EventLogEntry entry = ErrorEventEntry(record);
    entry.time = 0x01020304;
    entry.duration = -2;
    entry.metres = 1.5f;
    const auto bytes = entry.Pack();
    // Numbers are stored with the low byte first: -2 becomes FE FF FF FF, and 1.5f, which is
    // 0x3FC00000, becomes 00 00 C0 3F. The last byte is the code 200.
    const std::vector<uint8_t> head = {0x04, 0x03, 0x02, 0x01, 0xFE, 0xFF, 0xFF,
                                       0xFF, 0x00, 0x00, 0xC0, 0x3F, 200};
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 13), head);
    const std::string description(reinterpret_cast<const char*>(bytes.data() + 13), 38);
    // "Error: " takes 7 of the 38 bytes and the closing zero one, which leaves room for 30 of the
    // 60 characters.
    EXPECT_EQ(description, "Error: " + std::string(30, 'C') + '\0');
    const std::string notes(reinterpret_cast<const char*>(bytes.data() + 51), 77);
    EXPECT_EQ(notes, std::string(76, 'n') + '\0');
}

TEST(MachineStatusTest, EverySetReleasesTheSemaphoreOnce) {
    MachineStatus status;
    EXPECT_EQ(status.Get(), ST_BOOTING);
    EXPECT_EQ(status.Set(ST_RUNNING), ST_RUNNING);  // no semaphore yet: the status comes back
    auto semaphore = status.CreateSemaphore();
    EXPECT_EQ(status.Set(ST_INIT_REQUIRED), 1);
    // Setting the same status again still releases the semaphore. The count of 2 leaves out the
    // change made before the semaphore existed.
    EXPECT_EQ(status.Set(ST_INIT_REQUIRED), 1);
    EXPECT_EQ(semaphore->count(), 2);
    EXPECT_EQ(status.Get(), ST_INIT_REQUIRED);
    // Two releases are already pending, so starting at 2 fills the semaphore exactly to its
    // maximum.
    for (int k = 2; k < MachineStatus::kSemaphoreMaximum; ++k) status.Set(ST_RUNNING);
    EXPECT_EQ(status.Set(ST_HALT_STATUS), 0);  // full: the change is kept, the release refused
    EXPECT_EQ(status.Get(), ST_HALT_STATUS);
}

// Replacing keeps a status another thread gave meanwhile, and only a replacement releases the semaphore.
TEST(MachineStatusTest, AReplacementTakesPlaceOnlyOverTheExpectedStatus) {
    MachineStatus status;
    auto semaphore = status.CreateSemaphore();
    status.Set(ST_INITIALIZING);
    status.Set(ST_EMERGENCY);
    EXPECT_FALSE(status.Replace(ST_INITIALIZING, ST_RUNNING));
    EXPECT_EQ(status.Get(), ST_EMERGENCY);
    // Only the two Set calls count; the refused replacement released nothing.
    EXPECT_EQ(semaphore->count(), 2);
    EXPECT_TRUE(status.Replace(ST_EMERGENCY, ST_INIT_REQUIRED));
    EXPECT_EQ(status.Get(), ST_INIT_REQUIRED);
    EXPECT_EQ(semaphore->count(), 3);
}

}  // namespace
