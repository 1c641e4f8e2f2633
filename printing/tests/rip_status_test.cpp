// The status port's records, byte by byte at the offsets of their layouts.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "frameworklib/parms/zrf_parm.h"
#include "frameworklib/tests/work_folder.h"
#include "machine/parms/parameter_catalogue.h"
#include "printing/engine/print_engine.h"
#include "printing/ports/status_port.h"

using namespace ripports;

namespace {

// Stands in for the machine behind the status records: each test sets the public fields directly
// and the overrides hand them back. The defaults are status 3 with job 0 and remote off, which the
// first test expects as code 7.
class FakeSource : public StatusSource {
  public:
    int32_t MachineStatus() override { return status; }
    bool IsRemoteMode() override { return remote; }
    int32_t JobState() override { return job; }
    int32_t PrintedSwathes() override { return printed; }
    int32_t TotalSwathes() override { return total; }
    float MetresPrinted() override { return metres; }
    // Installed colours are the first ones without gaps: with installed = 4, colours 0 to 3 count
    // and 4 to 7 do not.
    bool ColourInstalled(int c) override { return c < installed; }
    int InkStatus(int c) override { return inkStatus[static_cast<size_t>(c)]; }
    std::string MachineName() override { return name; }
    std::string ModelName() override { return "VQ-1800"; }
    MachineInfo Identity() override {
        MachineInfo i;
        i.manufacturingId = "MF-778";
        i.installationDate = 1700000000;
        i.orderNumber = "SN-4411";
        return i;
    }
    uint32_t SystemId() override { return 0xA1B2C3D4; }
    std::vector<uint8_t> ParametersBackup() override { return backup; }
    std::vector<printmode::PrintMode> ListedModes() override { return modes; }

    int32_t status = 3, job = 0, printed = 0, total = 0;
    bool remote = false;
    float metres = 0;
    int installed = 0;
    std::array<int, 8> inkStatus{};
    std::string name;
    std::vector<uint8_t> backup;
    std::vector<printmode::PrintMode> modes;
};

// Reads a fixed-size text field up to its first zero. The last byte of the field must be zero, so
// a field of size n carries at most n - 1 characters. strnlen keeps the read inside the field even
// when that check fails.
std::string TextAt(std::span<const uint8_t> r, size_t offset, size_t size) {
    const auto field = r.subspan(offset, size);
    EXPECT_EQ(field.back(), 0) << "field at " << offset << " is not terminated";
    return std::string(reinterpret_cast<const char*>(field.data()),
                       strnlen(reinterpret_cast<const char*>(field.data()), size));
}
uint32_t U32At(std::span<const uint8_t> r, size_t at) {
    // Little-endian. The top byte is cast before its shift because a byte promotes to signed int,
    // where a value such as 0xA1 << 24 would not fit.
    return r[at] | r[at + 1] << 8 | r[at + 2] << 16 | static_cast<uint32_t>(r[at + 3]) << 24;
}
uint16_t U16At(std::span<const uint8_t> r, size_t at) {
    return static_cast<uint16_t>(r[at] | r[at + 1] << 8);
}

class RipStatus : public ::testing::Test {
  protected:
    void SetUp() override {
        ZRFparm::ResetStore();
        // The catalogue is built between the reset and the load, so each test starts from a fresh
        // store instead of values left by the test before it.
        catalogue_ = std::make_unique<ParameterCatalogue>(model_);
        ZRFparm::Load();
    }
    void TearDown() override {
        // Undone in the reverse order of SetUp: the catalogue goes before the store is reset.
        catalogue_.reset();
        ZRFparm::ResetStore();
    }
    static void Set(const std::string& key, double value) {
        ZRFparm& p = ZRFparm::Find(key.c_str());
        // Find returns a reference, so an unknown key shows as an empty name. A failed ASSERT
        // leaves only this helper; the test is marked failed but its body runs on.
        ASSERT_STRNE(p.name, "") << key;
        p.SetValue(value);
    }
    static void SetText(const std::string& key, const char* value) {
        ZRFparm& p = ZRFparm::Find(key.c_str());
        ASSERT_STRNE(p.name, "") << key;
        ASSERT_TRUE(p.SetText(value)) << key;
    }
    // Member order matters: the folder and the model are built before the catalogue and destroyed
    // after it.
    WorkFolder folder_{"rip_status"};
    MachineModel model_;
    std::unique_ptr<ParameterCatalogue> catalogue_;
};

}  // namespace

TEST_F(RipStatus, MachineStatusCodesAndTexts) {
    struct Case {
        int32_t status, job;
        bool remote;
        uint8_t code;
        const char* text;
    };
    // Any status other than 3 settles the code alone: status 0 gives "Booting" even with job 5 and
    // remote on. Only status 3 looks further. Without a job, remote chooses between 7 and 8; with
    // jobs 1 and 5 it chooses between 9 and 10; job 6 gives 11 either way.
    const std::vector<Case> cases = {
        {0, 5, true, 0, "Booting... Please wait..."},
        {1, 0, false, 1, "Printer initialization required!"},
        {2, 0, false, 2, "Initializing... Please wait..."},
        {4, 5, true, 3, "Emergency button engaged!"},
        {5, 0, false, 4, "Printer in maintenance mode!"},
        {6, 0, false, 5, "First setup not terminated!"},
        {7, 0, true, 6, "Printer error condition!"},
        {3, 0, false, 7, "Printer in local mode..."},
        {3, 0, true, 8, ""},
        {3, 1, true, 9, "Printing..."},
        {3, 2, true, 9, "Printing..."},
        {3, 4, true, 9, "Printing..."},
        {3, 5, true, 9, "Printing..."},
        {3, 1, false, 10, "Paused..."},
        {3, 5, false, 10, "Paused..."},
        {3, 6, true, 11, "Aborting job... Please Wait..."},
        {3, 6, false, 11, "Aborting job... Please Wait..."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "status " << c.status << " job " << c.job << " remote " << c.remote);
        FakeSource s;
        s.status = c.status, s.job = c.job, s.remote = c.remote;
        // Half done in every case, so a zero at byte 39 comes from the code and not from missing
        // progress.
        s.printed = 1, s.total = 2;
        const std::vector<uint8_t> reply = BuildStatusReply(1, s);
        // The reply is a 16-bit length and then the record; the length does not count its own two
        // bytes, hence 52 and not 54. The ASSERT stops the test before a short reply is indexed.
        ASSERT_EQ(reply.size(), 2u + 52u);
        EXPECT_EQ(U16At(reply, 0), 52);
        const std::span<const uint8_t> r = std::span(reply).subspan(2);
        EXPECT_EQ(r[0], c.code);
        EXPECT_EQ(TextAt(r, 1, 38), c.text);
        // The progress only while printing or paused.
        EXPECT_EQ(r[39], c.code == 9 || c.code == 10 ? 50 : 0);
    }
}

TEST_F(RipStatus, ProgressInksAndMetres) {
    FakeSource s;
    // Job 5 with remote on is code 9, one of the two codes that report progress.
    s.job = 5, s.remote = true, s.printed = 3, s.total = 8;
    s.installed = 4;
    s.inkStatus = {0, 1, 2, 2, 2, 2, 2, 2};
    s.metres = 12.345f;
    auto r = MachineStatusRecord(s);
    // 3 of 8 is 37.5 percent, and the fraction is dropped.
    EXPECT_EQ(r[39], 37);
    // Ink states 0, 1 and 2 go out as 0, 10 and 100. Colours 4 to 7 also have state 2 but are not
    // installed, so they report 0.
    EXPECT_EQ(std::vector<uint8_t>(r.begin() + 40, r.begin() + 48),
              (std::vector<uint8_t>{0, 10, 100, 100, 0, 0, 0, 0}));
    // Metres travel as whole thousandths: 12.345 becomes 12345.
    EXPECT_EQ(static_cast<int32_t>(U32At(r, 48)), 12345);
    // A job without swathes must report 0 instead of dividing by zero.
    s.total = 0;
    EXPECT_EQ(MachineStatusRecord(s)[39], 0);
}

TEST_F(RipStatus, SmallReplies) {
    FakeSource s;
    // Requests without a record still get an answer: a zero length and nothing behind it.
    for (uint8_t request : {0, 8, 9, 255}) {
        SCOPED_TRACE(static_cast<int>(request));
        EXPECT_EQ(BuildStatusReply(request, s), (std::vector<uint8_t>{0, 0}));
    }
    EXPECT_EQ(BuildStatusReply(6, s), (std::vector<uint8_t>{3, 0, 'U', 'O', 'Y'}));
    // The backup goes with a 32-bit size and no 16-bit length.
    EXPECT_EQ(BuildStatusReply(3, s), (std::vector<uint8_t>{0, 0, 0, 0}));
    s.backup = {0x64, 0, 1, 2, 3};
    EXPECT_EQ(BuildStatusReply(3, s), (std::vector<uint8_t>{5, 0, 0, 0, 0x64, 0, 1, 2, 3}));
}

TEST_F(RipStatus, PrinterInformation) {
    struct Case {
        int32_t status, job;
        const char* state;
    };
    // Remote stays false here and job 2 still reads "Printing...". Status 6 has no text, so its
    // field is all terminator.
    const std::vector<Case> cases = {
        {0, 0, "Booting..."}, {2, 0, "Booting..."},  {3, 0, "Idle."}, {3, 2, "Printing..."},
        {4, 0, "Emergency!"}, {5, 0, "Maintenance"}, {6, 0, ""},      {7, 0, "Error"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        FakeSource s;
        s.status = c.status, s.job = c.job;
        const std::vector<uint8_t> reply = BuildStatusReply(4, s);
        ASSERT_EQ(reply.size(), 2u + 152u);
        const auto r = std::span<const uint8_t>(reply).subspan(2);
        // The source's name is empty here, and the record puts "Unnamed" in its place.
        EXPECT_EQ(TextAt(r, 0, 32), "Unnamed");
        EXPECT_EQ(TextAt(r, 32, 32), "VQ-1800");
        EXPECT_EQ(TextAt(r, 64, 32), c.state);
        EXPECT_EQ(TextAt(r, 96, 16), "MF-778");
        EXPECT_EQ(TextAt(r, 112, 16), "7.78.4");
        EXPECT_EQ(TextAt(r, 128, 16), "SN-4411");
        EXPECT_EQ(U32At(r, 144), 1700000000u);
        EXPECT_EQ(U32At(r, 148), 0xA1B2C3D4u);
    }
    FakeSource named;
    // 40 letters do not fit the 32-byte field: 31 are kept and the last byte stays zero.
    named.name = std::string(40, 'p');
    EXPECT_EQ(TextAt(PrinterInfoRecord(named), 0, 32), std::string(31, 'p'));
}

TEST_F(RipStatus, PrintModesStopAtTheFirstTestRow) {
    using printmode::PrintMode;
    const PrintMode a{"A2", 0x4132, 600, 1200, 2, 1, 0, 3, 2, 17, {}, 0, "A2 600x1200 2 pass"};
    const PrintMode b{"B4", 0x4234, 720, 720, 4, 3, 1, 1, 1, 9, {}, 0, std::string(50, 'L')};
    const PrintMode c{"C8", 0x4338, 300, 600, 8, 0, 0, 0, 0, 4, {}, 0, "C"};
    const PrintMode t{"T1", 0x5431, 600, 600, 1, 0, 0, 0, 0, 1, {}, 0, "Test"};
    // The record is sized for the whole list, 4 rows of 52 bytes, although only the two rows
    // before the test row are filled.
    const std::vector<uint8_t> record = PrintModesRecord(std::vector<PrintMode>{a, b, t, c});
    ASSERT_EQ(record.size(), 4u * 52u);
    const auto e0 = std::span<const uint8_t>(record).subspan(0, 52);
    EXPECT_EQ(e0[0], 'A');
    EXPECT_EQ(TextAt(e0, 1, 39), "A2 600x1200 2 pass");
    EXPECT_EQ(U16At(e0, 40), 600);
    EXPECT_EQ(U16At(e0, 42), 1200);
    // Bytes 44 to 47, 49 and 50 carry the row's numbers in a different order from the struct: 2,
    // 1, 0, 3, 2, 17 leaves as 1, 2, 0, 2, then 17, 3. Byte 48 is worked out by the record, since
    // 7 is no value of this row.
    EXPECT_EQ(std::vector<uint8_t>(e0.begin() + 44, e0.end()),
              (std::vector<uint8_t>{1, 2, 0, 2, 7, 17, 3, 0}));
    const auto e1 = std::span<const uint8_t>(record).subspan(52, 52);
    // The 50-letter label is cut to 38 plus the terminator, so it cannot run into the resolution
    // at byte 40.
    EXPECT_EQ(TextAt(e1, 1, 39), std::string(38, 'L'));
    EXPECT_EQ(std::vector<uint8_t>(e1.begin() + 44, e1.end()),
              (std::vector<uint8_t>{3, 4, 1, 1, 15, 9, 1, 0}));
    // The test row and every row after it stay zero.
    EXPECT_TRUE(std::all_of(record.begin() + 104, record.end(), [](uint8_t v) { return v == 0; }));
    // Without a test row every row is filled, and nothing is read beyond the list.
    const std::vector<uint8_t> plain = PrintModesRecord(std::vector<PrintMode>{c});
    ASSERT_EQ(plain.size(), 52u);
    EXPECT_EQ(plain[0], 'C');
    EXPECT_EQ(plain[48], 0);
    EXPECT_TRUE(PrintModesRecord({}).empty());
}

TEST_F(RipStatus, InkTable) {
    Set("HeadsLayout.NumberOfColors", 3);
    Set("InkSet.EnableDualCMYKmode", 0);
    // 24 is the highest code that passes unchanged and 30 lies above it, so both sides of the
    // limit are covered.
    const int codes[] = {4, 30, 24};
    for (int c = 1; c <= 3; ++c) {
        Set("InkSet.Color" + std::to_string(c) + ".ColorIndex", codes[c - 1]);
        ZRFparm::Find(("InkSet.Color" + std::to_string(c) + ".InkWaveform").c_str())
            .SetText(("Ink " + std::to_string(c)).c_str());
    }
    // Byte 0 is the number of inks and byte 1 the dual mode. Entries of 64 bytes follow from byte
    // 2, one code and 63 bytes of text, so the third starts at 130 and the unused part at 194.
    auto r = InksRecord();
    EXPECT_EQ(r[0], 3);
    EXPECT_EQ(r[1], 0);
    EXPECT_EQ(r[2], 4);
    EXPECT_EQ(TextAt(r, 3, 63), "Ink 1");
    EXPECT_EQ(r[66], 1);  // a code above 24 goes as 1
    EXPECT_EQ(TextAt(r, 67, 63), "Ink 2");
    EXPECT_EQ(r[130], 24);
    EXPECT_TRUE(std::all_of(r.begin() + 194, r.end(), [](uint8_t v) { return v == 0; }));

    // Dual mode overrides the table: four entries although three colours are set, with codes 8,
    // 11, 6 and 1 whatever the ColorIndex values, and each named after the first colour.
    Set("InkSet.EnableDualCMYKmode", 1);
    r = InksRecord();
    EXPECT_EQ(r[0], 4);
    EXPECT_EQ(r[1], 1);
    const uint8_t dual[] = {8, 11, 6, 1};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(r[2 + 64 * i], dual[i]);
        EXPECT_EQ(TextAt(r, 3 + 64 * i, 63), "Ink 1");
    }
}

TEST_F(RipStatus, ConfigurationAndTheCompanionRecord) {
    SetText("Settings.Network.Address", "10.20.30.40");
    SetText("Settings.Network.SubNetMask", "255.255.0.0");
    Set("InkSet.EnableDualCMYKmode", 1);
    Set("Motion.Carriage.PrintingWidth", 1850);
    FakeSource s;
    s.status = 3;
    const std::vector<uint8_t> reply = BuildStatusReply(7, s);
    ASSERT_EQ(reply.size(), 2u + 256u);
    const auto r = std::span<const uint8_t>(reply).subspan(2);
    EXPECT_EQ(TextAt(r, 0, 32), "10.20.30.40");
    EXPECT_EQ(TextAt(r, 32, 32), "255.255.0.0");
    EXPECT_EQ(TextAt(r, 64, 32), ZRFparm::Find("Settings.LanguageString").GetText());
    EXPECT_EQ(TextAt(r, 96, 32), "Default");
    // This is the machine status as the source gives it, not the code of the status record, which
    // would be 7 for the same state.
    EXPECT_EQ(r[128], 3);
    EXPECT_EQ(r[129], 1);
    EXPECT_EQ(U16At(r, 130), 1850);
    // The reply leaves everything from byte 132 at zero; the companion record below puts the time
    // there.
    EXPECT_TRUE(std::all_of(r.begin() + 132, r.end(), [](uint8_t v) { return v == 0; }));

    // 2026-12-12 21:05:09 UTC, a Saturday.
    const int64_t now = 1797109509;
    // Given a time, the record keeps the same first 132 bytes and adds eight 16-bit values after
    // them.
    const auto companion = ConfigurationRecord(3, &now);
    EXPECT_EQ(std::vector<uint8_t>(companion.begin(), companion.begin() + 132),
              std::vector<uint8_t>(r.begin(), r.begin() + 132));
    // Year, month, day of the week, day, hour, minute, second, milliseconds. The weekday stands
    // before the day and counts from Sunday as 0, so Saturday is 6.
    const uint16_t expected[] = {2026, 12, 6, 12, 21, 5, 9, 0};
    for (size_t i = 0; i < 8; ++i) EXPECT_EQ(U16At(companion, 132 + 2 * i), expected[i]) << i;
}
