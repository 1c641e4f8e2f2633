// The information pages on a fake printer with the model's parameters: the firmware page's version
// lines, counters, removable drive, packages and backups; the installed heads and printed jobs lists;
// the environment history's curves, read back as pixels of the window.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "frameworklib/parms/zrf_parm.h"
#include "frameworklib/tests/work_folder.h"
#include "frameworklib/ui/zrf_dc.h"
#include "frameworklib/ui/zrf_msgbox.h"
#include "frameworklib/ui/zrf_panel.h"
#include "frameworklib/ui/zrf_widget.h"
#include "machine/model/model_sets.h"
#include "oslayer/fs/paths.h"
#include "oslayer/process/spawn.h"
#include "oslayer/tests/test_paths.h"
#include "pages/info/env_history_page.h"
#include "pages/info/firmware_page.h"
#include "pages/info/history_pages.h"
#include "pages/tests/page_parameters.h"
#include "pages/tests/page_probe.h"
#include "pages/tests/page_waits.h"
#include "pages/tests/question_operator.h"

using namespace std::chrono_literals;

namespace {

using State = printer::FakePrinter::State;
using Firmware = UI_PAGE_Info_Firmware;
using Heads = UI_PAGE_Info_Installed_Heads;
using Jobs = UI_PAGE_Info_PrintedJobs;
using Env = UI_PAGE_Info_EnvHistory;

constexpr int kFirstRow = 1588, kScroll = 156;
// 2023-11-15 12:00 UTC: the same day in every time zone within eleven hours of UTC.
constexpr int64_t kNoon = 1700049600;

// The dates the pages format are local: the tests fix the zone.
// The drives map beside the working folder's "drive_c".
struct UtcZone {
    UtcZone() {
        setenv("TZ", "UTC", 1);
        tzset();
        unsetenv("KOA_DRIVE_ROOT");
    }
};

// The texts and kinds of the message boxes an operator closes while it runs (by their one or right
// button). A box is on the window stack before its lines are built; they are read once the box has built
// them.
class MessageOperator {
  public:
    MessageOperator(PageProbe& probe, int button)
        : operator_(probe.Display(), button, [this] {
              std::vector<std::wstring> lines;
              int kind = -1;
              const auto deadline = std::chrono::steady_clock::now() + 30s;
              while (std::chrono::steady_clock::now() < deadline) {
                  if (const auto* box = dynamic_cast<const ZRFmsgbox*>(ZRFpanel::TopWindow())) {
                      lines = box->Lines();
                      kind = box->Kind();
                  }
                  if (!lines.empty()) break;
                  std::this_thread::sleep_for(1ms);
              }
              std::wstring text;
              for (const std::wstring& line : lines) text += (text.empty() ? L"" : L"|") + line;
              std::lock_guard lock(mutex_);
              texts_.emplace_back(text.begin(), text.end());
              kinds_.push_back(kind);
          }) {}
    std::vector<std::string> Texts() {
        std::lock_guard lock(mutex_);
        return texts_;
    }
    std::vector<int> Kinds() {
        std::lock_guard lock(mutex_);
        return kinds_;
    }

  private:
    std::mutex mutex_;
    std::vector<std::string> texts_;
    std::vector<int> kinds_;
    QuestionOperator operator_;
};

class InfoPagesTest : public ::testing::Test {
  protected:
    explicit InfoPagesTest(int model = model::kVq3)
        : parameters_(model), probe_(PageProbe::OnFakePrinter{model}) {}

    PageProbe& probe() { return probe_; }
    printer::FakePrinter& fake() { return probe_.Fake(); }
    template <class Page>
    Page& PageOf(const char* name) {
        return *dynamic_cast<Page*>(ZRFpage::Find(name));
    }
    // The element the page built for a control id (its style and place as given).
    const PageElement* Element(const char* page, int id) {
        for (const PageElement* e = ZRFpage::Find(page)->Elements(); e != nullptr && e->caption != nullptr;
             ++e)
            if (e->id == id) return e;
        return nullptr;
    }
    std::string Text(int id) {
        const std::optional<PageProbe::Control> control = probe_.Find(id);
        return control ? control->text : "<none>";
    }
    bool Visible(int id) {
        const std::optional<PageProbe::Control> control = probe_.Find(id);
        return control && control->visible;
    }
    // The scroll bar moved to a position, as its press reports it.
    void Scroll(const char* page, int position) {
        ZRFpanel::Main()->Widget(kScroll)->value = position;
        ZRFpage::Find(page)->OnEvent(kScroll, false);
        probe_.HandlePending();
    }
    os::TestClock& Clock() { return dynamic_cast<os::TestClock&>(probe_.Panel().Clock()); }
    // The executor's work is done and its outcome shown (the update it posted is handled).
    void Finish() {
        ASSERT_TRUE(PanelIdle(probe_));
        probe_.HandlePending();
    }

  private:
    UtcZone zone_;
    WorkFolder folder_{"info_pages"};
    PageParameters parameters_;
    PageProbe probe_;
};

std::vector<std::string> Versions(size_t count) {
    std::vector<std::string> versions = {"KOAfw: 7.78.4.0"};
    for (size_t i = 1; i < count; ++i)
        versions.push_back("Part" + std::to_string(i) + ": 1.0." + std::to_string(i));
    versions.emplace_back();  // the list ends at the first empty entry
    versions.emplace_back("Hidden: 9.9");
    return versions;
}

void Touch(const std::filesystem::path& file, const std::string& content = "x") {
    WorkFolder::Write(file, content);
}

std::filesystem::path Drive(char letter) {
    return os::mapDrivePath(std::string(1, letter) + ":");
}

// --- Firmware and machine information ---

// 13 entries stay in one column in the medium font, 14 take the small font, 19 form two columns from
// pixel row 49 (odd lines left at x = 2, even ones right at x = 5, 18 pixels a pair).
TEST_F(InfoPagesTest, VersionLinesTakeOneOrTwoColumnsByTheirCount) {
    struct Case {
        size_t entries;
        int32_t style;  // font and alignment of the version lines
        bool twoColumns;
    };
    for (const Case c : {Case{13, 0xD8, false}, Case{14, 0xD0, false}, Case{19, 0xD0, true}}) {
        SCOPED_TRACE(c.entries);
        fake().Set([&c](State& s) { s.identity.versions = Versions(c.entries); });
        ASSERT_TRUE(probe().Show("Info_Firmware"));
        EXPECT_EQ(Text(Firmware::kTitle), "KOAfw: 7.78.4.0");
        const PageElement* title = Element("Info_Firmware", Firmware::kTitle);
        ASSERT_NE(title, nullptr);
        EXPECT_EQ(title->style, 0xE0);
        for (size_t n = 1; n < c.entries; ++n) {
            SCOPED_TRACE(n);
            const int id = Firmware::kTitle + static_cast<int>(n);
            const PageElement* line = Element("Info_Firmware", id);
            ASSERT_NE(line, nullptr);
            EXPECT_EQ(line->style, c.style);
            EXPECT_EQ(Text(id), "Part" + std::to_string(n) + ": 1.0." + std::to_string(n));
            if (c.twoColumns) {
                EXPECT_EQ(line->x, n % 2 == 1 ? 2 : 5);
                EXPECT_EQ(line->y, 4096 + 49 + 18 * static_cast<int>((n - 1) / 2));
            } else {
                EXPECT_EQ(line->x, 2);
                EXPECT_EQ(line->y, -1);
                EXPECT_GT(probe().Find(id)->y, probe().Find(id - 1)->y) << "each line below the one before";
            }
        }
        // The line after the versions is the System ID; the entry after the empty one is not shown.
        EXPECT_EQ(Text(Firmware::kTitle + static_cast<int>(c.entries)), "System ID: 0");
        EXPECT_EQ(Element("Info_Firmware", Firmware::kTitle + static_cast<int>(c.entries) + 1), nullptr);
    }
}

// Every model shows the identity and counters; only the first three models count capping motions, and
// without that line the carriage scans follow the power-on time directly.
TEST_F(InfoPagesTest, IdentityAndCountersOnEveryModel) {
    fake().Set([](State& s) {
        s.identity.versions = Versions(3);
        s.identity.systemId = 4000000000u;
        s.info = {.manufacturingId = "VQ-1234", .installationDate = 0, .orderNumber = "A/77"};
        s.counters.powerCycles = 41;
        s.counters.powerOnTime = 93784;  // 1 day, 2:03:04
        s.counters.cappingMotions = 9;
        s.counters.carriageScans = 12;
        s.counters.scannedLength = 3456;
        s.counters.printedMetres = 1.5;
        s.counters.printedSquareMetres = 2.25;
    });
    for (int model = 0; model < model::kCount; ++model) {
        SCOPED_TRACE(model);
        fake().Set([model](State& s) { s.model = model; });
        ASSERT_TRUE(probe().Show("Info_Firmware"));
        EXPECT_EQ(Text(Firmware::kManufacturingId), "Manufacturing ID: VQ-1234");
        EXPECT_EQ(Text(Firmware::kOrderNumber), "Serial number - Order ID: A/77");
        EXPECT_EQ(Text(Firmware::kTitle + 3), "System ID: 4000000000");
        EXPECT_EQ(Text(Firmware::kInstallationDate).rfind("Installation date: 00/00/0000", 0), 0u);
        EXPECT_EQ(Text(Firmware::kPowerCycles), "Power cycles: 41");
        EXPECT_EQ(Text(Firmware::kPowerOnTime), "Power on time: 1:02:03:04");
        EXPECT_EQ(Text(Firmware::kCarriageScans), "Carriage scans: 12 (3.46 m)");
        EXPECT_EQ(Text(Firmware::kPrintedMetres), "Printed meters: 1.50 (2.25 sqm)");
        const bool capping = model <= model::kVqk2;
        EXPECT_EQ(probe().Find(Firmware::kCappingMotions).has_value(), capping);
        const PageProbe::Control onTime = *probe().Find(Firmware::kPowerOnTime);
        const PageProbe::Control scans = *probe().Find(Firmware::kCarriageScans);
        if (capping) {
            EXPECT_EQ(Text(Firmware::kCappingMotions), "Capping motion: 9");
            EXPECT_GT(scans.y, probe().Find(Firmware::kCappingMotions)->y);
        } else {
            EXPECT_EQ(scans.y, onTime.y + onTime.h) << "the scans move up into the free line";
        }
    }
}

// The buttons follow the first drive from D: to J: whose root exists; the lists offer at most 32 names,
// the first the listing gives (each pattern's names in order). A drive found stays the page's drive.
TEST_F(InfoPagesTest, DriveScanShowsTheButtonsOfWhatTheDriveHolds) {
    ASSERT_TRUE(probe().Show("Info_Firmware"));
    probe().Update();
    for (const int id : {Firmware::kInstall, Firmware::kBackup, Firmware::kRestore})
        EXPECT_FALSE(Visible(id));
    EXPECT_EQ(PageOf<Firmware>("Info_Firmware").Drive(), 0);

    std::filesystem::create_directories(Drive('f'));
    std::vector<std::string> names;
    for (int i = 0; i < 40; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "backup%02d.vqbk", i);
        Touch(Drive('f') / name);
        names.emplace_back(name);
    }
    Touch(Drive('f') / "old.vqx");
    Touch(Drive('f') / "notes.txt");
    probe().Update();
    const Firmware& page = PageOf<Firmware>("Info_Firmware");
    EXPECT_EQ(page.Drive(), 'F');
    ASSERT_EQ(page.Backups().size(), Firmware::kListLength);
    EXPECT_EQ(page.Backups()[0].name, "old.vqx");
    EXPECT_EQ(page.Backups()[31].name, names[30]);
    EXPECT_TRUE(Visible(Firmware::kBackup));
    EXPECT_TRUE(Visible(Firmware::kRestore));
    EXPECT_FALSE(Visible(Firmware::kInstall));

    // Packages of the three kinds; a drive E: that appears later does not take over.
    Touch(Drive('f') / "ZR VQK 7.80.exe");
    Touch(Drive('f') / "ZR-BrenX-2.1.exe");
    Touch(Drive('f') / "Pellix-3.exe");
    Touch(Drive('f') / "Other-1.exe");
    std::filesystem::create_directories(Drive('e'));
    probe().Update();
    EXPECT_EQ(page.Drive(), 'F');
    std::vector<std::string> packages;
    for (const FileListEntry& e : page.Packages()) packages.push_back(e.name);
    EXPECT_EQ(packages, (std::vector<std::string>{"ZR VQK 7.80.exe", "ZR-BrenX-2.1.exe", "Pellix-3.exe"}));
    EXPECT_TRUE(Visible(Firmware::kInstall));

    // Entering again looks again: E: comes first now.
    ASSERT_TRUE(probe().Show("Info_Installed_Heads"));
    ASSERT_TRUE(probe().Show("Info_Firmware"));
    probe().Update();
    EXPECT_EQ(page.Drive(), 'E');
    EXPECT_TRUE(Visible(Firmware::kBackup));
    EXPECT_FALSE(Visible(Firmware::kRestore));
}

// The backup's name is the manufacturing ID and the date (the date alone without an ID); the characters
// a file name cannot hold become '_' after the drive's prefix, which stays.
TEST_F(InfoPagesTest, BackupNamesReplaceWhatAFileNameCannotHold) {
    struct Case {
        const char* id;
        const char* path;
    };
    const Case cases[] = {
        {"VQ-1234", "D:\\VQ-1234 231115.vqbk"},
        {"AB/12", "D:\\AB_12 231115.vqbk"},
        {"a\\b|c<d>e*f?g:h", "D:\\a_b_c_d_e_f_g_h 231115.vqbk"},
        {"", "D:\\231115.vqbk"},  // no blank before the date
        {"  ", "D:\\231115.vqbk"},
    };
    for (const Case& c : cases) EXPECT_EQ(Firmware::BackupPath('D', c.id, kNoon), c.path) << c.id;
    EXPECT_EQ(Firmware::BackupPath('G', "x/y", kNoon), "G:\\x_y 231115.vqbk");
}

// Backup: the file on the drive under its sanitised name, then "Backup done."; a drive removed after it
// was found keeps the button, and the backup then fails with "Backup failed!".
TEST_F(InfoPagesTest, BackupIsWrittenToTheDriveAndAFailureIsShown) {
    Clock().setWall(std::chrono::system_clock::time_point(std::chrono::seconds(kNoon)));
    fake().Set([](State& s) { s.info.manufacturingId = "AB/12"; });
    std::filesystem::create_directories(Drive('d'));
    ASSERT_TRUE(probe().Show("Info_Firmware"));
    probe().Update();
    ASSERT_TRUE(Visible(Firmware::kBackup));
    {
        MessageOperator ok(probe(), 0);
        ASSERT_TRUE(probe().Press(Firmware::kBackup));
        Finish();
        EXPECT_EQ(ok.Texts(), std::vector<std::string>{"Backup done."});
        EXPECT_EQ(ok.Kinds(), std::vector<int>{ZRFmsgbox::kPicture});  // a message, not a question
    }
    EXPECT_EQ(WorkFolder::Read(Drive('d') / "AB_12 231115.vqbk"), "backup\n");

    std::filesystem::remove_all(Drive('d'));
    probe().Update();
    EXPECT_TRUE(Visible(Firmware::kBackup));
    {
        MessageOperator ok(probe(), 0);
        ASSERT_TRUE(probe().Press(Firmware::kBackup));
        Finish();
        EXPECT_EQ(ok.Texts(), std::vector<std::string>{"Backup failed!"});
        EXPECT_EQ(ok.Kinds(), std::vector<int>{ZRFmsgbox::kError});
    }
}

// A package of the program is copied over the update package and committed, then the program ends
// with loop code 5. A copy that fails shows an error and the program goes on.
TEST_F(InfoPagesTest, InstallStagesThePackageOrShowsWhyItCouldNot) {
    std::filesystem::create_directories(Drive('d'));
    Touch(Drive('d') / "ZR VQK 7.80.exe", "package bytes");
    ASSERT_TRUE(probe().Show("Info_Firmware"));
    probe().Update();
    Firmware& page = PageOf<Firmware>("Info_Firmware");
    const std::filesystem::path staged = os::mapDrivePath(Firmware::kUpdatePackage);
    Touch(staged, "an older package");
    ASSERT_TRUE(page.Install("ZR VQK 7.80.exe"));
    Finish();
    EXPECT_EQ(WorkFolder::Read(staged), "package bytes");
    EXPECT_EQ(probe().Shell().Calls(), std::vector<std::string>{"EndProgram 5"});

    // The update folder cannot take the file: a folder stands where the package would go.
    probe().Shell().ClearCalls();
    std::filesystem::remove(staged);
    std::filesystem::create_directories(staged / "in the way");
    {
        MessageOperator ok(probe(), 0);
        ASSERT_TRUE(page.Install("ZR VQK 7.80.exe"));
        Finish();
        ASSERT_EQ(ok.Texts().size(), 1u);
        EXPECT_EQ(ok.Texts()[0].rfind("Installation failed!", 0), 0u);
        EXPECT_EQ(ok.Kinds(), std::vector<int>{ZRFmsgbox::kError});
    }
    EXPECT_EQ(probe().Shell().Count("EndProgram"), 0);
}

// A restore that succeeds ends the program with loop code 7; one refused shows "Restore failed!".
TEST_F(InfoPagesTest, RestoreEndsTheProgramOrShowsItsFailure) {
    std::filesystem::create_directories(Drive('d'));
    Touch(Drive('d') / "saved.vqbk");
    ASSERT_TRUE(probe().Show("Info_Firmware"));
    probe().Update();
    Firmware& page = PageOf<Firmware>("Info_Firmware");
    ASSERT_TRUE(page.Restore("saved.vqbk"));
    Finish();
    EXPECT_EQ(fake().Commands(),
              std::vector<std::string>{"RestoreBackup " + (Drive('d') / "saved.vqbk").string()});
    EXPECT_EQ(probe().Shell().Calls(), std::vector<std::string>{"EndProgram 7"});
    fake().ClearCommands();
    probe().Shell().ClearCalls();
    fake().Set([](State& s) { s.commandResult = false; });
    {
        MessageOperator ok(probe(), 0);
        ASSERT_TRUE(page.Restore("saved.vqbk"));
        Finish();
        EXPECT_EQ(ok.Texts(), std::vector<std::string>{"Restore failed!"});
        EXPECT_EQ(ok.Kinds(), std::vector<int>{ZRFmsgbox::kError});
    }
    EXPECT_EQ(probe().Shell().Count("EndProgram"), 0);
}

// The drive's work runs on the panel's executor: while a backup is being written the UI thread goes on,
// the panel is busy with the backup button flashing, nothing else starts, and no box shows before the
// work is done. The outcome then comes on the UI thread; a drive gone before the work starts nothing.
TEST_F(InfoPagesTest, DriveWorkLeavesTheUiThreadFree) {
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> writing{false};
    fake().Set([&](State& s) {
        s.onBackup = [&writing, released] {
            writing = true;
            released.wait_for(10s);
        };
    });
    std::filesystem::create_directories(Drive('d'));
    Touch(Drive('d') / "saved.vqbk");
    ASSERT_TRUE(probe().Show("Info_Firmware"));
    probe().Update();
    Firmware& page = PageOf<Firmware>("Info_Firmware");
    {
        MessageOperator ok(probe(), 0);
        ASSERT_TRUE(probe().Press(Firmware::kBackup));
        ASSERT_TRUE(Eventually([&writing] { return writing.load(); }));
        probe().Update(true);
        EXPECT_FALSE(probe().Panel().IsIdle());
        EXPECT_EQ(probe().Panel().FlashingWidget(), probe().Panel().GetWidget(Firmware::kBackup));
        EXPECT_FALSE(page.Restore("saved.vqbk"));
        EXPECT_TRUE(ok.Texts().empty());
        release.set_value();
        Finish();
        EXPECT_EQ(ok.Texts(), std::vector<std::string>{"Backup done."});
    }
    EXPECT_EQ(fake().Count("WriteBackup"), 1);
    EXPECT_EQ(fake().Count("RestoreBackup"), 0);

    ASSERT_TRUE(probe().Show("Info_Installed_Heads"));
    std::filesystem::remove_all(Drive('d'));
    ASSERT_TRUE(probe().Show("Info_Firmware"));
    probe().Update();
    EXPECT_FALSE(page.Backup());
    EXPECT_FALSE(page.Install("ZR VQK 7.80.exe"));
    EXPECT_TRUE(probe().Panel().IsIdle());
}

// The counters are reset after the question, each set by its label; No resets nothing.
TEST_F(InfoPagesTest, CounterResetsAskFirst) {
    fake().Set([](State& s) {
        s.model = model::kVqk;
        s.counters.carriageScans = 5;
        s.counters.scannedLength = 99;
        s.counters.printedMetres = 3;
    });
    ASSERT_TRUE(probe().Show("Info_Firmware"));
    struct Case {
        int id;
        int answer;
        const char* question;
        const char* command;  // none for No
    };
    const Case cases[] = {
        {Firmware::kPowerCycles, kYes, "Reset|'Power cycles'?", "ResetCounters 0"},
        {Firmware::kPowerOnTime, kNo, "Reset|'Power on time'?", nullptr},
        {Firmware::kCappingMotions, kYes, "Reset|'Capping motion'?", "ResetCounters 2"},
        {Firmware::kCarriageScans, kYes, "Reset|'Carriage scans'?", "ResetCounters 3"},
        {Firmware::kPrintedMetres, kYes, "Reset|'Printed meters'?", "ResetCounters 4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.question);
        fake().ClearCommands();
        {
            MessageOperator answer(probe(), c.answer);
            ZRFpage::Find("Info_Firmware")->OnEvent(c.id, false);
            probe().HandlePending();
            ASSERT_EQ(answer.Texts().size(), 1u);
            EXPECT_EQ(answer.Texts()[0], c.question);
        }
        EXPECT_EQ(fake().Commands(),
                  c.command ? std::vector<std::string>{c.command} : std::vector<std::string>{});
    }
    EXPECT_EQ(fake().Get().counters.scannedLength, 0) << "the scans' travel goes with them";
    EXPECT_EQ(Text(Firmware::kCarriageScans), "Carriage scans: 0 (0.00 m)");
}

// An identity entry longer than its field is cut to the 15 characters the field holds.
TEST_F(InfoPagesTest, IdentityEntriesAreCutToTheirField) {
    ASSERT_TRUE(probe().Show("Info_Firmware"));
    std::thread typing([this] {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (ZRFpanel::WindowStack().size() < 2 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        for (const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZ"; *k != 0; ++k)
            probe().Display().deliver(os::ui::Message{os::ui::kCharMessage, uint64_t(*k), 1, nullptr});
        probe().Display().deliver(os::ui::Message{os::ui::kCharMessage, 13, 1, nullptr});
    });
    ZRFpage::Find("Info_Firmware")->OnEvent(Firmware::kManufacturingId, false);
    typing.join();
    probe().HandlePending();
    EXPECT_EQ(fake().Commands(), std::vector<std::string>{"SetMachineInfo ABCDEFGHIJKLMNO "});
    EXPECT_EQ(Text(Firmware::kManufacturingId), "Manufacturing ID: ABCDEFGHIJKLMNO");
}

// --- Installed heads ---

HeadRecord Record(int32_t serial, const char* text, int32_t installed, int32_t removed, const char* ink) {
    HeadRecord r;
    r.serial = serial;
    r.serialText = text;
    r.firstSeen = installed;
    r.lastSeen = removed;
    r.inkText = ink;
    return r;
}

// 4 channels of 2 heads and 3 records of replaced heads: title and header, 8 places, title and header,
// the 3 replaced heads, and empty rows up to 34. A mounted head's record is not listed as replaced, nor
// are the history's spare records (all zero), which were never a head.
TEST_F(InfoPagesTest, InstalledHeadsListPlacesThenReplacedHeads) {
    ZRFparm::Find("HeadsLayout.NumberOfColors").SetValue(4, false);
    ZRFparm::Find("HeadsLayout.HeadsPerColor").SetValue(2, false);
    ZRFparm::Find("InkSet.Color1.ColorIndex").SetValue(8, false);  // Cyan
    constexpr int32_t k2020 = 1577880000;                          // 01/01/20 12:00
    constexpr int32_t k2021 = 1609502400;                          // 01/01/21 12:00
    fake().Set([&](State& s) {
        s.headsHistory = {Record(11, "0000-0011", k2020, k2021, "InkA#3"),
                          Record(12, "0000-0012", k2020, k2021, "InkB#24"), Record(0, "", 0, 0, ""),
                          Record(13, "0000-0013", k2021, 0, "InkC"),
                          Record(14, "0000-0014", k2020, k2021, "InkD#x")};
        s.headsHistory.resize(s.headsHistory.size() + 60, Record(0, "", 0, 0, ""));
        s.installedHeads = {{0, 1, Record(13, "0000-0013", k2021, 0, "InkC")},
                            {2, 0, Record(0, "", 0, 0, "")}};
    });
    ASSERT_TRUE(probe().Show("Info_Installed_Heads"));
    probe().Update();
    const std::vector<Heads::Row>& rows = PageOf<Heads>("Info_Installed_Heads").Rows();
    ASSERT_EQ(rows.size(), 34u);
    EXPECT_EQ(probe().Find(kScroll)->value, 0);
    EXPECT_EQ(ZRFpanel::Main()->Widget(kScroll)->totalCount, 34);
    struct Expected {
        int row;
        const char* text;
        int layout, shade;
    };
    const std::string ink1 = ZRFparm::Find("InkSet.Color1.InkWaveform").GetText();
    const std::string place12 = " 1.2|0000-0013|01/01/21 |" + ink1 + " Cyan";
    const Expected expected[] = {
        {0, "Installed heads", 0, 2},
        {1, " Pos|Serial|Installed|Ink", 4, 2},
        {2, "", 4, 0},
        {3, place12.c_str(), 4, 1},
        {6, " 3.1|Not found", 4, 0},
        {9, "", 4, 1},
        {10, "Replaced heads", 0, 2},
        {11, " #|Serial|Installed|Removed|Used ink", 5, 2},
        {12, " 1|0000-0011|01/01/20 |01/01/21 |InkA - Red", 5, 0},
        {13, " 2|0000-0012|01/01/20 |01/01/21 |InkB", 5, 1},
        {14, " 3|0000-0014|01/01/20 |01/01/21 |InkD", 5, 0},
        {15, "", 0, 1},
        {33, "", 0, 1},
    };
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.row);
        const Heads::Row& row = rows[static_cast<size_t>(e.row)];
        EXPECT_EQ(row.text, e.text);
        EXPECT_EQ(row.layout, e.layout);
        EXPECT_EQ(row.shade, e.shade);
        EXPECT_EQ(Text(kFirstRow + e.row), e.text);
    }
    // The labels take the row's look: titles light blue, the others alternating grey.
    EXPECT_EQ(probe().Find(kFirstRow)->backColour, (std::array<uint8_t, 4>{200, 220, 250, 128}));
    EXPECT_EQ(probe().Find(kFirstRow + 3)->backColour, (std::array<uint8_t, 4>{220, 220, 220, 64}));
    EXPECT_EQ(probe().Find(kFirstRow + 2)->backColour, (std::array<uint8_t, 4>{220, 220, 220, 128}));
}

// A history longer than a page scrolls: 34 shown of H + C × R + 4 rows, on every model.
TEST_F(InfoPagesTest, LongHeadsHistoriesScrollOnEveryModel) {
    ZRFparm::Find("HeadsLayout.NumberOfColors").SetValue(8, false);
    ZRFparm::Find("HeadsLayout.HeadsPerColor").SetValue(4, false);
    fake().Set([](State& s) {
        for (int i = 0; i < 30; ++i)
            s.headsHistory.push_back(
                Record(100 + i, ("0000-0" + std::to_string(100 + i)).c_str(), 0, 0, "Ink#1"));
    });
    for (int model = 0; model < model::kCount; ++model) {
        SCOPED_TRACE(model);
        fake().Set([model](State& s) { s.model = model; });
        ASSERT_TRUE(probe().Show("Info_Installed_Heads"));
        probe().Update();
        EXPECT_EQ(ZRFpanel::Main()->Widget(kScroll)->totalCount, 30 + 32 + 4);
        EXPECT_EQ(Text(kFirstRow), "Installed heads");
        Scroll("Info_Installed_Heads", 32);
        EXPECT_EQ(Text(kFirstRow + 33), " 30|0000-0129|00/00/00|00/00/00|Ink - Black");
        EXPECT_EQ(Text(kFirstRow + 34), "") << "the 35th label stays empty";
    }
}

// Used-ink texts: the ink name before '#', and " - " with the colour's plain name for 0 … 23.
TEST(InstalledHeadsText, UsedInkNamesTheColourOfItsNumber) {
    struct Case {
        const char* text;
        const char* shown;
    };
    const Case cases[] = {{"Ink#3", "Ink - Red"}, {"Ink#0", "Ink - Unused"}, {"Ink#23", "Ink - Rhodamine"},
                          {"Ink#24", "Ink"},      {"Ink#", "Ink"},           {"Ink", "Ink"},
                          {"#11", " - Magenta"},  {"Ink#-1", "Ink"},         {"Ink#999", "Ink"}};
    for (const Case& c : cases) EXPECT_EQ(Heads::UsedInk(c.text), c.shown) << c.text;
}

// --- Printed jobs ---

PrintJobRecord Job(int i) {
    PrintJobRecord job;
    job.name = "job" + std::to_string(i);
    job.startTime = kNoon + i * 3600;
    job.printedLength = 1000 * i;
    return job;
}

// 30 jobs: the first label shows the newest, and at the last position (6) the last label the oldest;
// 10 jobs leave the labels of rows 10 to 23 empty. Placeholder and unstarted jobs are not listed.
TEST_F(InfoPagesTest, PrintedJobsNewestFirstAndScrolled) {
    struct Case {
        int jobs;
        int position;
        int label;  // the label checked, and the job it shows (-1: empty)
        int job;
    };
    const Case cases[] = {{30, 0, 0, 29}, {30, 6, 23, 0},  {30, 6, 0, 23},
                          {10, 0, 9, 0},  {10, 0, 10, -1}, {10, 0, 23, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.jobs << " jobs at " << c.position);
        fake().Set([&c](State& s) {
            s.jobs.clear();
            for (int i = 0; i < c.jobs; ++i) s.jobs.push_back(Job(i));
            PrintJobRecord idle = Job(99);
            idle.name = "#IDLE#";
            s.jobs.push_back(idle);
            PrintJobRecord unstarted = Job(98);
            unstarted.startTime = 0;
            s.jobs.push_back(unstarted);
        });
        ASSERT_TRUE(probe().Show("Info_PrintedJobs"));
        EXPECT_EQ(ZRFpanel::Main()->Widget(kScroll)->totalCount, c.jobs);
        EXPECT_EQ(Text(1587), "  <Current date>|<meters>  |  <Name>");
        Scroll("Info_PrintedJobs", c.position);
        const std::string shown = Text(kFirstRow + c.label);
        if (c.job < 0)
            EXPECT_EQ(shown, "");
        else
            EXPECT_EQ(shown, Jobs::JobText(Job(c.job)));
    }
}

// The metres column shows the printed millimetres / 1000 with one decimal; the text is cut to the row.
TEST(PrintedJobsText, MetresWithOneDecimalAndTheRowCut) {
    UtcZone zone;
    PrintJobRecord job = Job(0);
    job.printedLength = 12345;
    job.name = "Flags";
    EXPECT_EQ(Jobs::JobText(job), "  15/11/23 12:00|12.3  |  Flags");
    job.name = std::string(300, 'n');
    EXPECT_EQ(Jobs::JobText(job).size(), Heads::kTextLength);
}

// Each column of a printed job's row holds its text whole in the row's font: the widest date and time
// and a long job's metres are not cut by the next column.
TEST_F(InfoPagesTest, PrintedJobColumnsHoldTheirTexts) {
    PrintJobRecord job = Job(0);
    job.startTime = 1703980740;  // 2023-12-30 23:59
    job.printedLength = 12345678;
    fake().Set([&job](State& s) { s.jobs = {job}; });
    ASSERT_TRUE(probe().Show("Info_PrintedJobs"));
    probe().Update();
    const ZRFwidget& row = *probe().Panel().GetWidget(kFirstRow);
    ZRFdc measure;
    measure.setFont(row.font);
    const std::string text = Text(kFirstRow);
    ASSERT_EQ(text, "  30/12/23 23:59|12345.7  |  job0");
    size_t start = 0;
    for (size_t k = 0; k < 2; ++k) {
        const size_t bar = text.find('|', start);
        const std::string segment = text.substr(start, bar - start);
        const int room = static_cast<int>(static_cast<uint32_t>(row.columns[k]) >> 16) - 2 * row.marginX;
        EXPECT_LE(measure.GetTextExtent(segment, -1).w, room) << segment;
        start = bar + 1;
    }
}

// The list pages on every model: built, filled and scrolled without a fault.
TEST_F(InfoPagesTest, JobListsOnEveryModel) {
    fake().Set([](State& s) {
        for (int i = 0; i < 3; ++i) s.jobs.push_back(Job(i));
    });
    for (int model = 0; model < model::kCount; ++model) {
        SCOPED_TRACE(model);
        fake().Set([model](State& s) { s.model = model; });
        ASSERT_TRUE(probe().Show("Info_PrintedJobs"));
        probe().Update();
        EXPECT_EQ(Text(kFirstRow), Jobs::JobText(Job(2)));
        EXPECT_EQ(Text(kFirstRow + 3), "");
    }
}

// --- Environment history ---

EnvLogDay Day(int32_t number) {
    EnvLogDay day;
    day.day = number;
    return day;
}

// The curves of a day, read back from the window: samples from 08:00 (slot 32) joined to each other,
// a slot without a sample breaking the curve, the first sample after it a dot; a humidity of 12 drawn
// at 30 %, a temperature of 10 °C 45 pixels below the time axis.
TEST_F(InfoPagesTest, EnvironmentCurvesBreakAtGapsAndHoldHumidityAt30) {
    EnvLogDay day = Day(19676);  // 15/11/23
    for (const int slot : {32, 33, 34, 36, 37}) day.readings[slot] = {20, 50};
    day.readings[50] = {10, 12};
    day.readings[51] = {10, 12};
    fake().Set([&day](State& s) { s.environment = {Day(19670), day}; });
    ASSERT_TRUE(probe().Show("Info_EnvHistory"));
    probe().Update();
    EXPECT_EQ(Text(Env::kDate), "15/11/23 ");
    const os::Surface& work = probe().Panel().Work();
    const os::Surface& background = probe().Panel().Background();
    const auto x = [](int slot) { return 180 + 6 * slot; };
    const int y20 = 280 - 5 * 9, y50 = 520 - 20 * 5;
    constexpr uint32_t kBlack = 0xFF000000u;
    struct Probe {
        const char* what;
        int px, py;
        bool drawn;  // black on the curve, else the grid as drawn
    };
    const Probe probes[] = {
        {"the first sample at 08:00", x(32), y20, true},
        {"left of it: a dot, no line from the axis", x(32) - 2, y20, false},
        {"between two samples", x(33) + 3, y20, true},
        {"the gap", x(35), y20, false},
        {"the gap's right part", x(36) - 2, y20, false},
        {"the dot after the gap", x(36), y20, true},
        {"humidity between two samples", x(33) + 3, y50, true},
        {"humidity in the gap", x(35), y50, false},
        {"10 degrees: 45 pixels below the axis", x(50) + 3, 280 + 45, true},
    };
    for (const Probe& p : probes) {
        SCOPED_TRACE(p.what);
        if (p.drawn)
            EXPECT_EQ(work.pixel(p.px, p.py), kBlack);
        else
            EXPECT_EQ(work.pixel(p.px, p.py), background.pixel(p.px, p.py));
    }
    // A humidity of 12 lies on the 30 % axis (y 520): the row above it is half covered, darker than the
    // grid there; unclamped it would lie below the window.
    const uint32_t above = work.pixel(x(50) + 3, 519), grid = background.pixel(x(50) + 3, 519);
    EXPECT_LT(above & 0xFFu, grid & 0xFFu);
    EXPECT_LT((above >> 8) & 0xFFu, (grid >> 8) & 0xFFu);
    EXPECT_EQ(work.pixel(x(50) + 3, 517), background.pixel(x(50) + 3, 517));
}

// The scroll bar selects the day; the list is kept across visits and loaded again in a later quarter
// hour, which selects the newest day. Without samples nothing is drawn and the date stays empty.
TEST_F(InfoPagesTest, EnvironmentDaysAreKeptUntilALaterQuarterHour) {
    Clock().setWall(std::chrono::system_clock::time_point(std::chrono::seconds(kNoon)));
    fake().Set([](State& s) { s.environment.clear(); });
    ASSERT_TRUE(probe().Show("Info_EnvHistory"));
    probe().Update();
    EXPECT_EQ(Text(Env::kDate), "");
    EXPECT_EQ(Env::SelectedDay(), -1);

    fake().Set([](State& s) { s.environment = {Day(19674), Day(19675), Day(19676)}; });
    ASSERT_TRUE(probe().Show("Info_EnvHistory"));
    probe().Update();
    EXPECT_EQ(Env::SelectedDay(), 2);
    EXPECT_EQ(ZRFpanel::Main()->Widget(kScroll)->totalCount, 3);
    Scroll("Info_EnvHistory", 0);
    EXPECT_EQ(Text(Env::kDate), "13/11/23 ");

    // Another visit in the same quarter hour keeps the day and the list.
    fake().Set([](State& s) { s.environment.push_back(Day(19677)); });
    Clock().advance(10min);
    ASSERT_TRUE(probe().Show("Info_EnvHistory"));
    probe().Update();
    EXPECT_EQ(Env::SelectedDay(), 0);
    EXPECT_EQ(ZRFpanel::Main()->Widget(kScroll)->value, 0);
    EXPECT_EQ(Env::Days().size(), 3u);

    Clock().advance(10min);
    ASSERT_TRUE(probe().Show("Info_EnvHistory"));
    probe().Update();
    EXPECT_EQ(Env::Days().size(), 4u);
    EXPECT_EQ(Env::SelectedDay(), 3);
    EXPECT_EQ(ZRFpanel::Main()->Widget(kScroll)->value, 3);
    EXPECT_EQ(Text(Env::kDate), "16/11/23 ");
}

// Every model draws the page with a week of readings.
TEST_F(InfoPagesTest, EnvironmentOnEveryModel) {
    // A later quarter hour than the other tests' loads the list again.
    Clock().setWall(std::chrono::system_clock::time_point(std::chrono::seconds(kNoon + 86400)));
    fake().Set([](State& s) {
        for (int d = 0; d < 7; ++d) {
            EnvLogDay day = Day(19670 + d);
            for (int i = 0; i < EnvLogDay::kSlots; ++i) day.readings[i] = {22, 45};
            s.environment.push_back(day);
        }
    });
    for (int model = 0; model < model::kCount; ++model) {
        SCOPED_TRACE(model);
        fake().Set([model](State& s) { s.model = model; });
        ASSERT_TRUE(probe().Show("Info_EnvHistory"));
        probe().Update();
        EXPECT_EQ(probe().Panel().Work().pixel(180 + 6 * 40 + 3, 280 - 7 * 9), 0xFF000000u);
    }
}

}  // namespace

namespace {

// The companion unit's package transfer to a listener on loopback: the command field "xq_update" padded
// with zeros to 16 bytes, the length as 4 bytes little-endian, the file; a file that cannot be read sends
// nothing; without a listener the transfer fails.
TEST(CompanionTransfer, TheListenerReceivesCommandLengthAndFile) {
    WorkFolder folder("companion");
    std::string content;
    for (int i = 0; i < 70000; ++i) content += static_cast<char>(i * 7 % 256);
    WorkFolder::Write("Pellix-3.exe", content);
    struct Case {
        const char* file;
        bool sent;
    };
    for (const Case c : {Case{"Pellix-3.exe", true}, Case{"missing.exe", false}}) {
        SCOPED_TRACE(c.file);
        std::filesystem::remove("port.txt");
        std::error_code error;
        std::optional<os::ChildProcess> unit = os::ChildProcess::start(
            {"/usr/bin/python3", koa_test::SourcePath("pages/tests/companion_unit.py"), "port.txt",
             "received.bin"},
            error, folder.path().string());
        ASSERT_TRUE(unit) << error.message();
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (!std::filesystem::exists("port.txt") && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        const int port = std::atoi(WorkFolder::Read("port.txt").c_str());
        ASSERT_GT(port, 0);
        EXPECT_EQ(Firmware::SendToCompanion(c.file, "127.0.0.1", static_cast<uint16_t>(port), 3), c.sent);
        ASSERT_EQ(unit->wait(60s), 0);
        std::string expected;
        if (c.sent) {
            expected = std::string("xq_update") + std::string(7, '\0');
            const uint32_t length = static_cast<uint32_t>(content.size());
            for (int b = 0; b < 4; ++b) expected += static_cast<char>((length >> (8 * b)) & 0xFF);
            expected += content;
        }
        EXPECT_EQ(WorkFolder::Read("received.bin"), expected);
    }
    // Nobody listens on a port just released.
    const int closed = [] {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t size = sizeof address;
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
        close(fd);
        return static_cast<int>(ntohs(address.sin_port));
    }();
    EXPECT_FALSE(Firmware::SendToCompanion("Pellix-3.exe", "127.0.0.1", static_cast<uint16_t>(closed), 1));
}

}  // namespace
