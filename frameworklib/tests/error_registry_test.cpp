/*
 * Tests how registered error definitions turn into finished error records and where those records
 * go. A fixture fills a fresh registry with sample definitions; the tests then query it with a
 * code, unit, axis and sub-codes and compare the code text, message and flags of the record.
 * Further tests follow a raised error through the sink, which may refuse it, into a message queue,
 * and compare the dump of all definitions with a stored file. The last part does the same raising
 * through an application object and the main panel's queue, which is shared by the whole process
 * and must be closed again.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "frameworklib/app/error_query.h"
#include "frameworklib/app/error_registry.h"
#include "frameworklib/app/languages.h"
#include "frameworklib/app/zrf_app.h"
#include "frameworklib/log/zrf_log.h"
#include "oslayer/tests/test_paths.h"

namespace fs = std::filesystem;

namespace {

// The trailing slash matters, since file names are appended to this string directly.
const std::string kData = koa_test::SourcePath("frameworklib/tests/data/");

std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A device with a fixed unit number and name, the owner of definitions that apply to one unit
// only. Axis numbers other than 0 and 1 are named "Z".
class FakeDevice : public ErrorDevice {
  public:
    FakeDevice(int32_t unit, std::string name) : unit_(unit), name_(std::move(name)) {}
    int32_t ErrorUnit() const override { return unit_; }
    std::string ErrorUnitName() const override { return name_; }
    std::string ErrorAxisName(int32_t axis) const override { return axis == 0 ? "X" : axis == 1 ? "Y" : "Z"; }

  private:
    int32_t unit_;
    std::string name_;
};

// A registry like the program's: axis texts for every unit and axis, system texts, and texts of one device.
void registerSamples(ErrorRegistry& r, const FakeDevice& winder) {
    // The order of these calls is part of the test data: among rows that score equally the first
    // one wins, so the winder's row for 600 must come before the one for any unit. There are 14
    // definitions, a number the dump test relies on.
    r.RegisterError(ErrorOwner::AnyUnit(), kAnyAxis, 507, 0, 0, 0, "$d|<Following error>", 16);
    r.RegisterError(ErrorOwner::AnyUnit(), kAnyAxis, 512, 0, 0, 0, "$d|<Limit switch reached>", 0);
    r.RegisterError(ErrorOwner::AnyUnit(), kAnyAxis, 512, 1, 0, 0, "$d|<Min. limit switch reached>", 0);
    r.RegisterError(ErrorOwner::AnyUnit(), kAnyAxis, 512, 2, 0, 0, "$d|<Max. limit switch reached>", 0);
    r.RegisterError(900, "$m", 0);
    r.RegisterError(904, "$m|Queue Overrun!", 0);
    r.RegisterError(winder, kNoAxis, 600, 0, 0, 0, "<Winder fault> $u", 0x40);
    r.RegisterError(ErrorOwner::AnyUnit(), kNoAxis, 600, 0, 0, 0, "<Driver fault!>", 0);
    r.RegisterError(610, "<Hex> $1", kErrorHexSubCodes);
    r.RegisterError(620, "<Enter password>", 0);
    r.RegisterError(630, 1, 2, 3, "<All> $1 $2 $3 $c $a $d $e $i $u $x $", 0);
    r.RegisterError(winder, 1, 640, 0, 0, 0, "$a", 0);
    // The two rows for 650 carry different sub-codes and none has all zeros, so a query without
    // sub-codes must still choose between them.
    r.RegisterError(650, 0, 0, 9, "<sub3 only>", 0);
    r.RegisterError(650, 0, 4, "<sub2 only>", 0);
}

// A query written as a brace list in the order of its fields; whatever is left out describes a
// system error without axis, sub-codes or custom message. So {512, 3, "Carriage", 0, "X", 2} sets
// sub1 to 2. A new field belongs at the end, or the existing lists shift. The texts are borrowed
// pointers and must outlive the query.
struct Query {
    int32_t code;
    int32_t unit = kSystemUnit;
    const char* unitName = "";
    int32_t axis = kNoAxis;
    const char* axisName = "";
    int32_t sub1 = 0, sub2 = 0, sub3 = 0;
    const char* custom = "";

    RegisteredError toQuery() const {
        // ErrorQuery takes the code after the unit and axis, while the fields above put it first
        // to keep the tables short.
        return ErrorQuery(unit, unitName, axis, axisName, code, sub1, sub2, sub3, custom);
    }
};

class ErrorRecords : public ::testing::Test {
  protected:
    // The registry is filled anew for each test, so replacing or sorting rows in one test does not
    // reach the next.
    void SetUp() override { registerSamples(registry_, winder_); }
    FakeDevice winder_{7, "Winder"};
    ErrorRegistry registry_;
};

// The code text is built as "#code", then ",U" with the unit and ":" with the axis where there are
// any, then the sub-codes: 512 on unit 3, axis 0, sub-code 2 gives "#512,U3:0,2". The hexadecimal
// flag changes only this text; "$1" in the message stays decimal. With no definition the message
// becomes "Error #" and the code with its nonzero sub-codes, so 5, 0, 7 reads "5,7" there but
// "5,0,7" in the code text.
TEST_F(ErrorRecords, ScoringAndPlaceholders) {
    struct Case {
        Query query;
        const char* codeText;
        const char* message;
        int32_t flags;
    };
    const Case cases[] = {
        // Wildcard unit and axis rows fit any device axis.
        {{507, 3, "Carriage", 1, "X"}, "#507,U3:1", "<Carriage:X unit>|<Following error>", 16},
        {{512, 3, "Carriage", 0, "X", 2}, "#512,U3:0,2", "<Carriage:X unit>|<Max. limit switch reached>", 0},
        // No row has sub-code 3: the row without sub-codes wins on its own score.
        {{512, 3, "Carriage", kNoAxis, "", 3}, "#512,U3,3", "<Carriage unit>|<Limit switch reached>", 0},
        // The device's own row beats the wildcard; another unit skips it; the system accepts any unit.
        {{600, 7, "Winder"}, "#600,U7", "<Winder fault> <Winder unit>", 0x40},
        {{600, 5, "Roll"}, "#600,U5", "<Driver fault!>", 0},
        {{600}, "#600", "<Winder fault> ", 0x40},
        // Hexadecimal sub-codes by the definition's flag.
        {{610, 0, "", kNoAxis, "", 255}, "#610,0xFF", "<Hex> 255", kErrorHexSubCodes},
        // Trailing zero sub-codes are left out, inner ones kept.
        {{620, 0, "", kNoAxis, "", 0, 5}, "#620,0,5", "<Enter password>", 0},
        {{620, 0, "", kNoAxis, "", 5}, "#620,5", "<Enter password>", 0},
        // Without "$m" the custom message follows the text unchanged, '$' and all.
        {{620, 0, "", kNoAxis, "", 0, 0, 0, "50$ off $1"}, "#620", "<Enter password>50$ off $1", 0},
        // Inserted text is not scanned again.
        {{900, 0, "", kNoAxis, "", 0, 0, 0, "Disk $1 full"}, "#900", "Disk $1 full", 0},
        {{904, 0, "", kNoAxis, "", 0, 0, 0, "peer"}, "#904", "peer|Queue Overrun!", 0},
        {{904}, "#904", "|Queue Overrun!", 0},
        // Every placeholder without names or custom message; unknown ones and a lone '$' vanish.
        {{630, 0, "", kNoAxis, "", 1, 2, 3}, "#630,1,2,3", "<All> 1 2 3 630   #630,1,2,3 #630,1,2,3   ", 0},
        {{640, 7, "Winder", 1, "Y"}, "#640,U7:1", "<Y axis>", 0},
        // A row of another axis is skipped: no definition.
        {{640, 7, "Winder", 0, "X"}, "#640,U7:0", "<Winder:X unit>|Error #640", 0},
        // Scores by sub-codes, then by the rows' own sub-codes.
        {{650}, "#650", "<sub3 only>", 0},
        {{650, 0, "", kNoAxis, "", 0, 4}, "#650,0,4", "<sub2 only>", 0},
        {{650, 0, "", kNoAxis, "", 1}, "#650,1", "<sub3 only>", 0},
        // Codes no row fits.
        {{999, 0, "", kNoAxis, "", 5, 0, 7, "x"}, "#999,5,0,7", "Error #999,5,7|x", 0},
        {{999, 4, "Belt", 2, "Z"}, "#999,U4:2", "<Belt:Z unit>|Error #999", 0},
        {{999, 4, "Belt"}, "#999,U4", "<Belt unit>|Error #999", 0},
        // Account errors, whatever the registry holds.
        {{-1}, "", "<Username already taken>", kAccountErrorFlags},
        {{-2}, "", "<Duplicated password>", kAccountErrorFlags},
        {{-3}, "", "<Password mismatch>", kAccountErrorFlags},
        {{-4}, "", "<Username or password too long>", kAccountErrorFlags},
        {{-9}, "", "", kAccountErrorFlags},
    };
    for (const Case& c : cases) {
        const auto record = registry_.MakeErrorRecord(c.query.toQuery(), false);
        // Ends the test when there is no record, since the checks below dereference it.
        ASSERT_TRUE(record);
        EXPECT_EQ(record->codeText, c.codeText) << c.query.code;
        EXPECT_EQ(record->message(), c.message) << c.codeText;
        EXPECT_EQ(record->flags, c.flags) << c.codeText;
        EXPECT_EQ(record->unit, c.query.unit);
        EXPECT_EQ(record->sub1, c.query.sub1);
    }
}

// With true as the second argument a record is made for the list of definitions, where no real
// device is at hand. Missing names then appear as bracketed labels and a custom message is
// replaced by its label even when one is given. A name that is present is kept, as the "X" in the
// last case shows, and unknown placeholders still vanish.
TEST_F(ErrorRecords, DumpPlaceholdersShowTheirNames) {
    struct Case {
        Query query;
        const char* message;
    };
    const Case cases[] = {
        {{900, 0, "", kNoAxis, "", 0, 0, 0, "ignored"}, "[custom_message]"},
        {{507, kAnyUnit, "", kAnyAxis}, "[Unit:Axis]|<Following error>"},
        {{630, 0, "", kNoAxis, "", 1, 2, 3},
         "<All> 1 2 3 630 [Axis] [Unit:Axis] #630,1,2,3 #630,1,2,3 [Unit]  "},
        {{999, 0, "", 0, "X"}, "<[UnitName]:X unit>|Error #999"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(registry_.MakeErrorRecord(c.query.toQuery(), true)->message(), c.message) << c.query.code;
    }
}

// Owner, axis, code and sub-codes identify a definition; text and flags do not. Both calls repeat
// the key of an existing row, so the count must stay the same while text and flags change.
TEST_F(ErrorRecords, RegisteringTheSameDefinitionAgainReplacesIt) {
    const int32_t count = registry_.ErrorCount();
    registry_.RegisterError(ErrorOwner::AnyUnit(), kAnyAxis, 507, 0, 0, 0, "<Replaced>", 3);
    registry_.RegisterError(winder_, kNoAxis, 600, 0, 0, 0, "<Own>", 0);
    EXPECT_EQ(registry_.ErrorCount(), count);
    Query q{507, 3, "Carriage", 1, "X"};
    const auto record = registry_.MakeErrorRecord(q.toQuery(), false);
    EXPECT_EQ(record->message(), "<Replaced>");
    EXPECT_EQ(record->flags, 3);
    // The list is kept in a local so that the iterators compared below belong to one container
    // that stays alive.
    const auto rows = registry_.Rows();
    // Searched by text because code 600 has two rows; the one found must still carry the unit and
    // name taken from the device.
    const auto own =
        std::find_if(rows.begin(), rows.end(), [](const RegisteredError& r) { return r.text == "<Own>"; });
    ASSERT_NE(own, rows.end());
    EXPECT_EQ(own->unit, 7);
    EXPECT_EQ(own->unitName, "Winder");
}

TEST_F(ErrorRecords, LongTextsAreCut) {
    const std::string custom(600, 'c');
    Query q{620};
    // The query keeps only the pointer, so the string has to live until the record is made.
    q.custom = custom.c_str();
    const auto record = registry_.MakeErrorRecord(q.toQuery(), false);
    // The definition's 16 characters and 600 more would make 616. The text is cut at its end, so
    // the beginning checked below survives.
    EXPECT_EQ(record->message().size(), ErrorRecord::kMaxTextLength);
    EXPECT_TRUE(record->message().starts_with("<Enter password>ccc"));
}

// A system query fits the rows of any unit, so both rows for 600 score the same and their order in
// the registry decides. The dump sorts the registry itself rather than a copy, and so changes
// which row such a query finds afterwards.
TEST_F(ErrorRecords, EqualScoresPickTheFirstRowAlsoAfterTheDumpSorted) {
    Query system{600};
    EXPECT_EQ(registry_.MakeErrorRecord(system.toQuery(), false)->message(), "<Winder fault> ");
    LanguageTable languages;
    std::string reply;
    registry_.DumpErrors(languages, "X", &reply);
    // Sorted by unit, the row for any unit (-1) now comes before the row of unit 7.
    EXPECT_EQ(registry_.MakeErrorRecord(system.toQuery(), false)->message(), "<Driver fault!>");
}

// The sink sees the record before it is posted and its answer decides: true puts the record into
// the queue, false drops it and makes RaiseError return false. Two calls to the sink but a single
// queued message show both outcomes.
TEST_F(ErrorRecords, RaiseErrorGoesThroughTheSinkToTheQueue) {
    os::ui::MessageQueue queue;
    int sinkCalls = 0;
    const ErrorSink accept = [&](ErrorRecord* r) {
        ++sinkCalls;
        return r->code != 610;
    };
    EXPECT_TRUE(registry_.RaiseError(904, 0, 0, 0, "peer", accept, queue));
    EXPECT_FALSE(registry_.RaiseError(610, 1, 0, 0, "", accept, queue));  // refused by the sink
    EXPECT_EQ(sinkCalls, 2);
    ASSERT_EQ(queue.size(), 1u);
    auto message = queue.get();
    ASSERT_TRUE(message);
    EXPECT_EQ(message->id, os::ui::UiErrorMessage);
    EXPECT_EQ(message->wParam, os::ui::kErrorRecordTag);
    // The record travels as the payload of the message and is taken out of it here, with its texts
    // already built.
    const auto record = os::ui::takePayload<ErrorRecord>(*message);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->codeText, "#904");
    EXPECT_EQ(record->message(), "peer|Queue Overrun!");
}

// The sink accepts the record but the queue is closed, so RaiseError must answer false and leave a
// log message naming the code.
TEST_F(ErrorRecords, ARecordThatCannotBePostedIsFreedAndLogged) {
    os::ui::MessageQueue closed(10, false);
    const uint32_t posted = GetLog()->Posted();
    EXPECT_FALSE(registry_.RaiseError(
        904, 0, 0, 0, "peer", [](ErrorRecord*) { return true; }, closed));
    ZRFlog::LogEntry entry;
    // Makes sure that something was logged since the start; otherwise the last entry read below
    // could be an older one.
    ASSERT_GT(GetLog()->Posted(), posted);
    ASSERT_TRUE(GetLog()->ReadEntry(GetLog()->Posted() - 1, entry));
    EXPECT_NE(std::string(entry.text).find("#904"), std::string::npos) << entry.text;
}

// Fills a record of the caller's without raising anything. Sub-code 16 reads 0x10 in the code text
// but 16 in the message, and since the definition has no "$m", "disk" follows directly.
TEST_F(ErrorRecords, GetErrorInfoCopiesTheRecord) {
    ErrorRecord info;
    ASSERT_TRUE(registry_.GetErrorInfo(info, 610, 16, 0, 0, "disk"));
    EXPECT_EQ(info.code, 610);
    EXPECT_EQ(info.sub1, 16);
    EXPECT_EQ(info.unit, kSystemUnit);
    EXPECT_EQ(info.axis, kNoAxis);
    EXPECT_EQ(info.codeText, "#610,0x10");
    EXPECT_EQ(info.message(), "<Hex> 16disk");
    EXPECT_EQ(info.flags, kErrorHexSubCodes);
}

TEST_F(ErrorRecords, DumpFileMatchesTheReviewedList) {
    const fs::path dir = fs::temp_directory_path() / ("koa-err-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    LanguageTable languages;
    ASSERT_TRUE(languages.LoadLanguages(kData + "Languages.csv"));
    // Chosen before the dump because the stored list it is compared with holds the texts in this
    // language.
    languages.SetLanguage(2);
    registry_.RegisterError(660, "<Zebra>|<Door open|Close it#two lines>", 0);
    const uint32_t posted = GetLog()->Posted();
    registry_.DumpErrors(languages, "TEST", nullptr, dir);
    ZRFlog::LogEntry entry;
    // The number taken before the dump is that of the next message, so this reads the first one
    // the dump posted. Its 15 entries are the 14 samples and the one for 660 added above.
    ASSERT_TRUE(GetLog()->ReadEntry(posted, entry));
    EXPECT_STREQ(entry.text, "dump_errors(15 entries)");
    EXPECT_EQ(readAll(dir / "errors (TEST).txt"), readAll(kData + "errors (TEST).txt"));

    std::string reply = "head\n";
    registry_.DumpErrors(languages, "TEST", &reply, dir);
    // The dump is appended to what the reply already holds, and in the reply its lines end with
    // "<br>".
    EXPECT_TRUE(reply.starts_with("head\n#507                     [Unit:Axis]|Following error<br>\n"))
        << reply;
    fs::remove_all(dir);
}

}  // namespace

namespace {

// An application whose sink keeps what it sees and refuses code 500.
class SinkApp : public ZRFapp {
  public:
    bool SetError(ErrorRecord* record) override {
        // Noted before the decision, so refused errors are listed as well. The text is copied
        // because the record need not outlive this call.
        seen.push_back(record->codeText);
        return record->code != 500;
    }
    std::vector<std::string> seen;
};

// Needs the main panel's queue to be closed at the start. The first error reaches the sink but has
// nowhere to go, so the result is false; once the queue is open, 500 is refused by the sink and
// 905 gets through.
TEST(ApplicationErrors, RaiseErrorReachesTheMainPanelOnceItExists) {
    SinkApp app;
    app.errors.RegisterError(905, 1, "$m|Connection Lost!", 0);
    auto& panel = os::ui::mainPanelQueue();
    EXPECT_FALSE(app.RaiseError(905, 1, 0, 0, "dryer"));  // no main panel yet
    panel.open();
    EXPECT_FALSE(app.RaiseError(500, 58));
    EXPECT_TRUE(app.RaiseError(905, 1, 0, 0, "dryer"));
    // All three errors passed the sink, in the order they were raised, whatever became of them
    // afterwards.
    EXPECT_EQ(app.seen, (std::vector<std::string>{"#905,1", "#500,58", "#905,1"}));
    auto message = panel.get();
    // Closed before the assertions that may end the test, so that a failure does not leave the
    // shared queue open for later tests.
    panel.close();
    ASSERT_TRUE(message);
    const auto record = os::ui::takePayload<ErrorRecord>(*message);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->message(), "dryer|Connection Lost!");
}

}  // namespace
