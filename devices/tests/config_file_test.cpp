// Device configuration files, dictionary dumps and the saved debug flags.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "devices/base/config_file.h"
#include "devices/base/zrf_auto.h"
#include "devices/tests/device_fixture.h"
#include "frameworklib/tests/work_folder.h"
#include "oslayer/tests/unreadable_file.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Key = std::pair<uint16_t, uint8_t>;

// A device that holds its objects in a map and records the writes.
class ObjectDevice : public ACC_DEV {
  public:
    explicit ObjectDevice(ACC_MANAGER& manager) : ACC_DEV(manager, kAccIxxat) { connected = true; }
    // A key in failWrites is refused before anything is stored, so writes lists just the
    // successful writes, in the order they came.
    bool SendSDO(uint16_t index, uint8_t subindex, uint32_t length, const void* data) override {
        if (failWrites.count({index, subindex})) return false;
        const auto* bytes = static_cast<const uint8_t*>(data);
        objects[{index, subindex}] = Bytes(bytes, bytes + length);
        writes.push_back({index, subindex});
        return true;
    }
    // An object that is missing or larger than the buffer gives 0 and leaves the buffer alone.
    // Otherwise the result is the stored size, which can be less than length.
    int ReadSDO(uint16_t index, uint8_t subindex, uint32_t length, void* buffer, bool) override {
        auto it = objects.find({index, subindex});
        if (it == objects.end() || it->second.size() > length) return 0;
        std::copy(it->second.begin(), it->second.end(), static_cast<uint8_t*>(buffer));
        return static_cast<int>(it->second.size());
    }
    static std::unique_ptr<ACC_DEV> Make(ACC_MANAGER& manager, const AccAddress&) {
        return std::make_unique<ObjectDevice>(manager);
    }
    std::map<Key, Bytes> objects;
    std::vector<Key> writes;
    std::set<Key> failWrites;
};

struct ObjectBench {
    // The factory has to be in place before a driver is built, because the ImageDriver constructor
    // creates its device at once.
    ObjectBench() { manager.SetDeviceFactory(kAccIxxat, ObjectDevice::Make); }
    // The clock is declared first because the performance clock scope and the manager both refer
    // to it; members are destroyed in reverse order, so it outlives them.
    os::TestClock clock{true};
    dev::PerfClockScope perfClock{clock};
    ACC_MANAGER manager{ACC_MANAGER::Options{&clock}};
};

struct ConfigFileTest : ::testing::Test {
    // The cast holds because the bench registers ObjectDevice::Make for the "ixxat_can:" address
    // that ImageDriver uses. ImageDriver::probe() must not be called here, since this device is no
    // ProbeDevice.
    ObjectDevice& Device() { return static_cast<ObjectDevice&>(*driver.device); }

    WorkFolder folder{"config_file"};
    ObjectBench bench;
    RecordingApp app;
    // Built after the bench, whose manager creates the device. Node 12 is also the unit id, and
    // "Belt" becomes the stem of the dump file names.
    ImageDriver driver{bench.manager, "Belt", 12};
};

}  // namespace

TEST(ConfigLine, LinesOfTheFileFormat) {
    struct Case {
        const char* line;
        dev::ConfigLineKind kind;
        uint16_t index;
        uint8_t subindex;
        Bytes data;
    };
    using K = dev::ConfigLineKind;
    // A data line holds the index with its 0x, the subindex, a byte count and that many
    // hexadecimal bytes; text after the bytes is ignored. A subindex of 300 is refused because it
    // does not fit into eight bits.
    const Case cases[] = {
        {"0x6060,  0, 1,06\t\t\t Modes of operation = 6", K::Data, 0x6060, 0, {0x06}},
        {"0x3006,  7, 4,00,00,02,00 ScalePOSdenom", K::Data, 0x3006, 7, {0x00, 0x00, 0x02, 0x00}},
        {"0x304F, 100, 2,34,12", K::Data, 0x304F, 100, {0x34, 0x12}},  // first byte at column 15
        {"0x2000,  1, 2, a5 ff", K::Data, 0x2000, 1, {0xA5, 0xFF}},    // blank after the comma
        {"0x1008,  0, 12,41,42,43,44,45,46,47,48,49,4A,4B,4C",
         K::Data,
         0x1008,
         0,
         {0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x4B, 0x4C}},
        {"# 0x6060,  0, 1,06", K::Skip, 0, 0, {}},
        {"// motor data", K::Skip, 0, 0, {}},
        {"   \t", K::Skip, 0, 0, {}},
        {"0x6061,  0, 0\t\t\t\t Read Error!", K::Skip, 0x6061, 0, {}},
        {"6060,  0, 1,06", K::Invalid, 0, 0, {}},
        {"0x6060,  0, 1,0G", K::Invalid, 0, 0, {}},
        {"0x6060,  0, 2,06", K::Invalid, 0, 0, {}},  // fewer bytes than the count
        {"0x6060, 300, 1,06", K::Invalid, 0, 0, {}},
        {"0x6060,  0, 17,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00", K::Invalid, 0, 0, {}},
        {"0x6060, -1, 1,06", K::Invalid, 0, 0, {}},
    };
    for (const Case& c : cases) {
        dev::ConfigLine line;
        EXPECT_EQ(dev::ParseConfigLine(c.line, line), c.kind) << c.line;
        // For skipped and invalid lines the kind alone counts; the parsed fields mean something
        // for data lines only.
        if (c.kind != K::Data) continue;
        EXPECT_EQ(line.index, c.index) << c.line;
        EXPECT_EQ(line.subindex, c.subindex) << c.line;
        EXPECT_EQ(Bytes(line.data.begin(), line.data.begin() + line.length), c.data) << c.line;
    }
}

TEST(ConfigLine, DumpLines) {
    const uint8_t mode[] = {0x06};
    // The tabs bring the name to the same column whatever the byte count: with tab stops every 8
    // columns, these 16 characters need three tabs to reach column 40, and the 25 characters of a
    // four-byte line need two.
    EXPECT_EQ(dev::FormatDumpLine(0x6060, 0, mode, 1, "Modes"), "0x6060,  0, 1,06\t\t\t Modes = 6\r\n");
    const uint8_t minusOne[] = {0xFF, 0xFF};
    // The value after the equals sign is read as a signed number of the object's own size, so FF
    // FF is -1 and not 65535.
    EXPECT_EQ(dev::FormatDumpLine(0x3006, 40, minusOne, 2, "MON_v_zeroclamp"),
              "0x3006, 40, 2,FF,FF\t\t\t MON_v_zeroclamp = -1\r\n");
    const uint8_t word[] = {0xC0, 0xBD, 0xF0, 0xFF};
    // The low byte comes first: C0 BD F0 FF is 0xFFF0BDC0, which is -1000000 as a signed 32-bit
    // number.
    EXPECT_EQ(dev::FormatDumpLine(0x300B, 18, word, 4, "PosReg"),
              "0x300B, 18, 4,C0,BD,F0,FF\t\t PosReg = -1000000\r\n");
    const uint8_t three[] = {1, 2, 3};
    // Three bytes are no integer size, so the line ends with the name and has no value. The
    // subindex is padded to two places, and 100 simply takes three.
    EXPECT_EQ(dev::FormatDumpLine(0x2000, 100, three, 3, "Three"), "0x2000, 100, 3,01,02,03\t\t\t Three\r\n");
    // A length of 0 stands for a failed read, and then the data pointer may be null. The parser
    // skips such a line, so a dump that contains one can still be loaded.
    EXPECT_EQ(dev::FormatDumpLine(0x6061, 0, nullptr, 0, "Display"), "0x6061,  0, 0\t\t\t\t Read Error!\r\n");
    const uint8_t twelve[12] = {};
    EXPECT_EQ(dev::FormatDumpLine(0x1008, 0, twelve, 12, "Name"),
              "0x1008,  0, 12,00,00,00,00,00,00,00,00,00,00,00,00 Name\r\n");  // no room for a tab
}

TEST_F(ConfigFileTest, WritesEveryValueAndWithCompareOnlyWhatDiffers) {
    WorkFolder::Write("DeviceConfigs/VQKR8-Z-02.ccr",
                      "// Z axis\r\n0x6060,  0, 1,06\r\n# 0x6061,  0, 1,07\r\n0x3006,  7, 4,00,00,02,00\r\n"
                      "\r\n0x607A,  0, 4,10,27,00,00 target\n");
    // Starts as true so that the check below proves the load itself sets it to false.
    bool changed = true;
    EXPECT_EQ(driver.LoadConfigFile("DeviceConfigs/VQKR8-Z-02.ccr", false, &changed), 0);
    // A load without compare reports no change although it has just written three objects; the
    // flag tells only of differences found by comparing.
    EXPECT_FALSE(changed);
    EXPECT_EQ(Device().writes, (std::vector<Key>{{0x6060, 0}, {0x3006, 7}, {0x607A, 0}}));
    EXPECT_EQ(Device().objects[Key(0x3006, 7)], (Bytes{0x00, 0x00, 0x02, 0x00}));

    Device().writes.clear();
    // The device now holds exactly what the first load wrote, so comparing finds nothing to send.
    EXPECT_EQ(driver.LoadConfigFile("DeviceConfigs/VQKR8-Z-02.ccr", true, &changed), 0);
    EXPECT_FALSE(changed);
    EXPECT_TRUE(Device().writes.empty());

    // One byte differs, 65536 in place of the file's 131072, so this object alone is written again
    // and the two equal ones are left out.
    Device().objects[Key(0x3006, 7)] = {0x00, 0x00, 0x01, 0x00};
    EXPECT_EQ(driver.LoadConfigFile("DeviceConfigs/VQKR8-Z-02.ccr", true, &changed), 0);
    EXPECT_TRUE(changed);
    EXPECT_EQ(Device().writes, (std::vector<Key>{{0x3006, 7}}));
}

TEST_F(ConfigFileTest, FailuresStopTheFile) {
    // A missing file has its own result, 2, apart from the 5 for bad content or a failed transfer.
    // The changed pointer may be null.
    EXPECT_EQ(driver.LoadConfigFile("DeviceConfigs/missing.ccr", false, nullptr), 2);
    WorkFolder::Write("a.ccr", "0x6060,  0, 1,06\n0x3006,  7, 4,00,00,02,00\n0x607A,  0, 4,10,27,00,00\n");
    Device().failWrites = {{0x3006, 7}};
    EXPECT_EQ(driver.LoadConfigFile("a.ccr", false, nullptr), 5);
    // Lines are sent as they are reached: the value before the refused one stays in the device,
    // and 0x607A after it is never tried.
    EXPECT_EQ(Device().writes, (std::vector<Key>{{0x6060, 0}}));

    // With compare, an object the device cannot read stops the file before anything is written.
    Device().writes.clear();
    // With no objects left ReadSDO returns 0, which the compare takes as a failed read.
    Device().objects.clear();
    EXPECT_EQ(driver.LoadConfigFile("a.ccr", true, nullptr), 5);
    EXPECT_TRUE(Device().writes.empty());

    WorkFolder::Write("b.ccr", "0x6060,  0, 1,06\nnonsense\n0x607A,  0, 4,10,27,00,00\n");
    // The file is not checked as a whole beforehand, so the good line ahead of the bad one has
    // already gone out when the load gives up.
    EXPECT_EQ(driver.LoadConfigFile("b.ccr", false, nullptr), 5);
    EXPECT_EQ(Device().writes, (std::vector<Key>{{0x6060, 0}}));

    // A file that exists but cannot be read is invalid data, told at once: a pipe without a writer
    // would otherwise hold the start-up for ever.
    Device().writes.clear();
    for (const koa_test::Unreadable how : koa_test::kUnreadableKinds) {
        SCOPED_TRACE(koa_test::UnreadableName(how));
        // The kind tried before may have left something other than a plain file under this name,
        // so it is removed before the next one is made.
        std::filesystem::remove_all("c.ccr");
        koa_test::MakeUnreadable("c.ccr", how);
        EXPECT_EQ(driver.LoadConfigFile("c.ccr", false, nullptr), 5);
    }
    EXPECT_TRUE(Device().writes.empty());
}

TEST_F(ConfigFileTest, ADumpLoadsBackWithoutWrites) {
    // An empty entry ends each dictionary. 0x6061 is listed here but is not among the device's
    // objects below, which gives the read error line.
    static const DictionaryEntry base[] = {{0x6060, 0, {}, "Modes of operation"},
                                           {0x3006, 7, {}, "ScalePOSdenom"},
                                           {0x6061, 0, {}, "Display"},
                                           {}};
    static const DictionaryEntry more[] = {{0x3006, 40, {}, "MON_v_zeroclamp"}, {}};
    static const DictionaryEntry motor[] = {{0x305D, 3, {}, "M_I_max"}, {}};
    // Dictionaries with the same extension go into one file in the order they were added, so the
    // 0x3006, 40 line follows those of base, while "cfm" gets a file of its own.
    driver.AddDictionary(base, "ccr");
    driver.AddDictionary(more, "ccr");
    driver.AddDictionary(motor, "cfm");
    Device().objects = {{{0x6060, 0}, {0x06}},
                        {{0x3006, 7}, {0x00, 0x00, 0x02, 0x00}},
                        {{0x3006, 40}, {0xFF, 0xFF}},
                        {{0x305D, 3}, {0x2C, 0x01}}};
    driver.DumpDictionary();
    EXPECT_EQ(WorkFolder::Read("Belt.ccr"),
              "0x6060,  0, 1,06\t\t\t Modes of operation = 6\r\n"
              "0x3006,  7, 4,00,00,02,00\t\t ScalePOSdenom = 131072\r\n"
              "0x6061,  0, 0\t\t\t\t Read Error!\r\n"
              "0x3006, 40, 2,FF,FF\t\t\t MON_v_zeroclamp = -1\r\n");
    EXPECT_EQ(WorkFolder::Read("Belt.cfm"), "0x305D,  3, 2,2C,01\t\t\t M_I_max = 300\r\n");

    bool changed = true;
    // The read error line is skipped and the other three match the device, so changed goes from
    // true to false and nothing is sent.
    EXPECT_EQ(driver.LoadConfigFile("Belt.ccr", true, &changed), 0);
    EXPECT_FALSE(changed);
    EXPECT_TRUE(Device().writes.empty());
}

TEST_F(ConfigFileTest, DebugFlagsAreSavedIntoTheirDeviceByteKeepingTheOtherBits) {
    ZRFauto automation{ZRFauto::Options{&bench.clock, &bench.manager, false}};
    automation.AddDriver(&driver);
    automation.debugFlags.Load("debug.dat");  // none: 0x02 everywhere
    *automation.debugFlags.At(0, 12) = 0xCA;  // bits 3, 6, 7 and 1
    driver.logFlags = 5;
    driver.device->debug.logRxPdo = true;
    driver.device->debug.logTxPdo = false;
    ASSERT_TRUE(automation.SaveDebugFlags());
    const std::string saved = WorkFolder::Read("debug.dat");
    ASSERT_EQ(saved.size(), DebugFlags::kSize);
    // Bit 1 of 0xCA is cleared, which leaves 0xC8. The driver's logFlags add 0x05 and logRxPdo
    // adds 0x20, so the byte becomes 0xED.
    EXPECT_EQ(static_cast<uint8_t>(saved[12]), 0xC8 | 0x05 | 0x20);
    // Bytes without a driver keep the value they were loaded with.
    EXPECT_EQ(static_cast<uint8_t>(saved[13]), 0x02);
    EXPECT_EQ(static_cast<uint8_t>(saved[100]), 0x02);

    DebugFlags loaded;
    loaded.Load("debug.dat");
    EXPECT_EQ(loaded.bytes, automation.debugFlags.bytes);
    // Ten bytes fill units 0 to 9 of the first group. Byte 10 held 0x02 from the load before, so
    // the 0 expected there shows that a load also clears what the file does not cover.
    WorkFolder::Write("debug.dat", std::string(10, '\x07'));
    loaded.Load("debug.dat");  // a short file leaves the rest 0
    EXPECT_EQ(*loaded.At(0, 9), 0x07);
    EXPECT_EQ(*loaded.At(0, 10), 0x00);
}

// A folder, a pipe or a read error in the place of "debug.dat": the flags are as without the file,
// the log names it, nothing blocks, and it is never replaced.
TEST_F(ConfigFileTest, DebugFlagsThatCannotBeReadAreToldAndKept) {
    for (const koa_test::Unreadable how : koa_test::kUnreadableKinds) {
        SCOPED_TRACE(koa_test::UnreadableName(how));
        std::filesystem::remove_all("debug.dat");
        koa_test::MakeUnreadable("debug.dat", how);
        // Taken anew for each kind, so a message logged for the kind before cannot satisfy the
        // check at the end.
        const LogLines log;
        DebugFlags flags;
        flags.Load("debug.dat");
        EXPECT_EQ(*flags.At(2, 127), 0x02);
        EXPECT_FALSE(flags.Save("debug.dat"));
        EXPECT_TRUE(koa_test::StillUnreadable("debug.dat", how));
        const std::vector<std::string> lines = log.From("ZRF");
        // Only the start is compared, because the reason after the colon may differ from kind to
        // kind.
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
            return l.starts_with("cannot read debug.dat: ");
        }));
    }
}
