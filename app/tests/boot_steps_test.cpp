// The run's command line and model, the boot's diagnosis options and its corrections of the stored
// parameters, and the bounded wait for the dryer program after an end for an update.
#include "app/boot_steps.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "frameworklib/parms/zrf_parm.h"
#include "machine/tests/catalogue_fixture.h"
#include "oslayer/time/clock.h"
#include "pages/shell/kfw_panel.h"

namespace {

// Some options begin with another one: "-vq3evo" must give 14 and not the 8 of "-vq3". A null
// stored model stands for no setting, and a stored text that names no model, such as "15" or
// "VQ3", gives model 0.
TEST(BootRun, TheModelComesFromTheCommandLineOrInTheSimulatorFromItsSetting) {
    const struct {
        const char* commandLine;
        const char* programPath;
        const char* storedSimulatorModel;
        int model;
    } cases[] = {
        {"-window", "/opt/KOAfw", nullptr, 0},
        {"-vq3", "/opt/KOAfw", nullptr, 8},
        {"-vq4'16", "/opt/KOAfw", nullptr, 10},
        {"-vq4e'17", "/opt/KOAfw", nullptr, 11},
        {"-vqk4", "/opt/KOAfw", nullptr, 13},
        {"-vq3evo", "/opt/KOAfw", nullptr, 14},
        {"-vq4x", "/opt/KOAfw", nullptr, 9},
        {"-test_pmu", "/opt/KOAfw", nullptr, 8},        // the test adds "-vq3"
        {"-simulator -vq3", "/opt/KOAfw", nullptr, 0},  // options ignored in the simulator
        {"-simulator -vq3", "/opt/KOAfw", "12", 12},    // its stored model
        {"-vq3", "/opt/VQKsimulator", "4", 4},          // the program's name makes the simulator
        {"-simulator", "/opt/KOAfw", "15", 0},          // not a model
        {"-simulator", "/opt/KOAfw", "VQ3", 0},
    };
    for (const auto& c : cases) {
        // The model is chosen from the rewritten line, not the one typed, because the rewrite may
        // add a model option or turn the simulator on by the program's name.
        const boot::RunOptions run = boot::RewriteCommandLine(c.commandLine, c.programPath);
        EXPECT_EQ(boot::SelectModel(run.commandLine, run.simulator, c.storedSimulatorModel), c.model)
            << c.commandLine << " " << c.programPath;
    }
}

// The whole text is compared, so the order counts and repeats stay in: "-showcursor" is added once
// for the simulator and once more for the pressure test. The typed options remain in front.
TEST(BootRun, SimulatorAndPressureUnitTestAddTheirOptionsInThatOrder) {
    const boot::RunOptions run = boot::RewriteCommandLine("-simulator -test_pmu", "/opt/KOAfw");
    EXPECT_TRUE(run.simulator);
    EXPECT_TRUE(run.testPmu);
    EXPECT_EQ(run.commandLine,
              "-simulator -test_pmu -simulator -showcursor -no_logs -no_heads -no_ctrl -no_passwd"
              " -vq3 -showcursor -no_logs -no_heads -no_passwd");
    // With neither option the line comes back unchanged and both flags stay false.
    const boot::RunOptions plain = boot::RewriteCommandLine("-vq3 -window", "/opt/KOAfw");
    EXPECT_FALSE(plain.simulator || plain.testPmu);
    EXPECT_EQ(plain.commandLine, "-vq3 -window");
}

// Row N sets bit N of the mask: 3 gives 8, 7 gives 128, and "all" gives 255. The mask has eight
// bits, hence the limit of 7; a row outside it, or no number, leaves the mask 0 and adds a second
// log line. A bare "-dump_swathe" counts as 1.
TEST(BootDiagnosis, OptionsSetTheirFlagsAndTheSourceDumpTakesOnlyRows0To7) {
    const struct {
        const char* commandLine;
        uint8_t mask;
        uint8_t swathe;
        bool noCtrl;
        std::vector<std::string> lines;
    } cases[] = {
        {"-vq3", 0, 0, false, {}},
        {"-dump_source=3", 8, 0, false, {"dump source enabled!"}},
        {"-dump_source=0 -no_ctrl", 1, 0, true, {"dump source enabled!", "forcing CTRL simulation mode!"}},
        {"-dump_source=7", 128, 0, false, {"dump source enabled!"}},
        {"-dump_source=all", 255, 0, false, {}},
        {"-dump_source=8",
         0,
         0,
         false,
         {"dump source enabled!", "dump source: the head row must be 0 to 7, nothing is dumped"}},
        {"-dump_source=-1",
         0,
         0,
         false,
         {"dump source enabled!", "dump source: the head row must be 0 to 7, nothing is dumped"}},
        {"-dump_source=x",
         0,
         0,
         false,
         {"dump source enabled!", "dump source: the head row must be 0 to 7, nothing is dumped"}},
        {"-dump_swathe", 0, 1, false, {"dump swathe enabled!"}},
        {"-dump_swathe=4 -no_heads", 0, 4, false, {"dump swathe enabled!", "entering HEAD simulation mode!"}},
    };
    for (const auto& c : cases) {
        const boot::DiagnosisOptions o = boot::ParseDiagnosis(c.commandLine);
        EXPECT_EQ(o.dumpSourceMask, c.mask) << c.commandLine;
        EXPECT_EQ(o.dumpSwathe, c.swathe) << c.commandLine;
        EXPECT_EQ(o.noCtrl, c.noCtrl) << c.commandLine;
        EXPECT_EQ(o.logLines, c.lines) << c.commandLine;
    }
    // These three flags have no column in the table above, so they are checked together here, with
    // their log lines in order.
    const boot::DiagnosisOptions all = boot::ParseDiagnosis("-dump_rawripdata -no_motion -no_inksupply");
    EXPECT_TRUE(all.dumpRawData && all.noMotion && all.noInkSupply);
    EXPECT_EQ(all.logLines, (std::vector<std::string>{"dump rip raw data enabled!", "motion PLC disabled!",
                                                      "inksupply PLC disabled!"}));
}

// Models 0 and 3 have virtual controllers only with "-vh", models 4 to 14 without it. Model 3
// takes the large switch only when virtual, while model 0 does not take it even then.
TEST(BootRun, HeadControllersAreVirtualAndTakeTheLargeSwitchByModel) {
    const struct {
        int model;
        const char* commandLine;
        bool virtualHeads, largeSwitch;
    } cases[] = {{0, "", false, false},  {0, "-vh", true, false}, {3, "", false, false},
                 {3, "-vh", true, true}, {4, "", true, false},    {5, "", true, true},
                 {6, "", true, true},    {7, "", true, false},    {8, "", true, false},
                 {9, "", true, false},   {10, "", true, true},    {11, "", true, true},
                 {12, "", true, true},   {13, "", true, true},    {14, "", true, true}};
    for (const auto& c : cases) {
        // The first result is an input of the second call, so a wrong answer here can fail both
        // checks of a row.
        const bool virtualHeads = boot::VirtualHeadControllers(c.model, c.commandLine);
        EXPECT_EQ(virtualHeads, c.virtualHeads) << c.model << " " << c.commandLine;
        EXPECT_EQ(boot::LargeControllerSwitch(c.model, virtualHeads), c.largeSwitch)
            << c.model << " " << c.commandLine;
    }
}

// Loop code 0 is not the plain success: it gives exit code 2, while code 2 gives 0. The table
// tries both values of the simulator flag for code 2 alone, where the simulator turns 0 into -1.
TEST(RunEnd, TheLoopCodeMakesTheExitCode) {
    const struct {
        int loopCode;
        bool simulator;
        int exitCode;
    } cases[] = {{0, false, 2}, {2, false, 0}, {2, true, -1}, {3, false, 3}, {4, false, 0},
                 {5, false, 1}, {7, false, 3}, {1, false, 0}, {6, true, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(KfwPanel::ExitCodeOf(c.loopCode, c.simulator), c.exitCode)
            << c.loopCode << " " << c.simulator;
}

// The test clock stands in for real time, so the waits can be compared exactly and the five
// seconds cost none.
TEST(BootWait, TheDryerLinkIsWaitedForOnlyWhileUpAndAtMost5s) {
    os::TestClock clock(true);
    const auto start = clock.now();
    int asked = 0;
    // The comma expression counts the question and answers false: a link already down is asked
    // about once and no time passes.
    boot::WaitWhileLinked(clock, [&] { return ++asked, false; });
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(clock.now(), start);

    // A link that never goes down ends the wait at the limit instead of holding up the end of the
    // program.
    boot::WaitWhileLinked(clock, [] { return true; });
    EXPECT_EQ(clock.now() - start, std::chrono::seconds(5));

    const auto second = clock.now();
    int polls = 0;
    // The first three answers are true and the fourth false, so three waits lie between them, 100
    // ms each.
    boot::WaitWhileLinked(clock, [&] { return ++polls < 4; });  // the program leaves after 300 ms
    EXPECT_EQ(clock.now() - second, std::chrono::milliseconds(300));
}

// Both helpers look the parameter up by name on each call, so a test can call Create again for
// another model and go on using them. Each test calls Create before its first access.
class BootParameters : public CatalogueTest {
  protected:
    static double Value(const char* name) { return ZRFparm::Find(name).Value(); }
    static void Set(const char* name, double value) { ZRFparm::Find(name).SetValue(value); }
};

// Each row starts from the same set values, so a 0 for the roll or the widener shows that the
// correction cleared it, and a 1 or 2 that it was left alone. The encoder resolution changes for
// model 8 only, from 3600 to 6000. The vacuum type is not set beforehand.
TEST_F(BootParameters, ModelCorrections) {
    const struct {
        int model;
        double pressureRoll, vacuumType, widener, resolution;
    } cases[] = {
        {8, 0, 0, 0, 6000},  {7, 0, 1, 0, 3600}, {9, 0, 1, 0, 3600},  {10, 0, 0, 0, 3600},
        {14, 0, 0, 0, 3600}, {0, 1, 0, 0, 3600}, {12, 1, 0, 2, 3600}, {13, 1, 0, 2, 3600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model);
        Create(c.model);
        Set("Options.PressureRoll", 1);
        Set("Options.EnableWidener", 2);
        Set("Motion.Carriage.EncoderResolution", 3600);
        Set("InkSupply.Color8.DisableInkLoading", 0);
        boot::ApplyModelCorrections(c.model, false);
        EXPECT_EQ(Value("Options.PressureRoll"), c.pressureRoll);
        EXPECT_EQ(Value("InkSupply.VacuumType"), c.vacuumType);
        EXPECT_EQ(Value("Options.EnableWidener"), c.widener);
        EXPECT_EQ(Value("Motion.Carriage.EncoderResolution"), c.resolution);
        EXPECT_EQ(Value("InkSupply.Color8.DisableInkLoading"), 0);
    }
    Create(8);
    for (int c = 1; c <= 8; ++c)
        Set(("InkSupply.Color" + std::to_string(c) + ".DisableInkLoading").c_str(), 0);
    // With the second argument true, ink loading is disabled for all eight colours; the rows above
    // pass false and find colour 8 still at 0.
    boot::ApplyModelCorrections(8, true);
    for (int c = 1; c <= 8; ++c)
        EXPECT_EQ(Value(("InkSupply.Color" + std::to_string(c) + ".DisableInkLoading").c_str()), 1) << c;
}

// Lamps at 255 mark a set in which the dryer's value still holds both settings: bit 1 the lamps,
// bit 0 the dryer. So 2 becomes lamps 1 and dryer 0. With any other lamps value in the table both
// stay as they are, so a dryer value of 3 is kept and a second run changes nothing.
TEST_F(BootParameters, DryerAndLampsOfAnOlderParameterSet) {
    const struct {
        double lamps, dryer, lampsAfter, dryerAfter;
    } cases[] = {{255, 3, 1, 1}, {255, 2, 1, 0}, {255, 1, 0, 1}, {255, 0, 0, 0}, {0, 3, 0, 3}, {1, 2, 1, 2}};
    Create(8);
    for (const auto& c : cases) {
        Set("Options.EnableIRlamps", c.lamps);
        Set("Options.EnableDryer", c.dryer);
        boot::MigrateDryerAndLamps();
        EXPECT_EQ(Value("Options.EnableIRlamps"), c.lampsAfter) << c.lamps << " " << c.dryer;
        EXPECT_EQ(Value("Options.EnableDryer"), c.dryerAfter) << c.lamps << " " << c.dryer;
    }
}

TEST_F(BootParameters, WinderTypesPrintAreaOffsetAndWasherIndexes) {
    Create(10);
    Set("Motion.Carriage.PrintingWidth", 3200);
    // 255 stands for a type never set; at a width of 3200 both types become 1.
    Set("Motion.Winder.Type", 255);
    Set("Motion.Unwinder.Type", 255);
    boot::SetWinderTypes(10);
    EXPECT_EQ(Value("Motion.Winder.Type"), 1);
    EXPECT_EQ(Value("Motion.Unwinder.Type"), 1);
    Set("Motion.Winder.Type", 0);
    boot::SetWinderTypes(10);
    EXPECT_EQ(Value("Motion.Winder.Type"), 0);  // only a never-set type follows the width

    Create(8);
    Set("Motion.Winder.Type", 255);
    Set("Motion.Unwinder.Type", 255);
    boot::SetWinderTypes(8);
    EXPECT_EQ(Value("Motion.Winder.Type"), 0);
    EXPECT_EQ(Value("Motion.Unwinder.Type"), 0);

    // A stored width of 0 means none chosen and is filled up to the edge: 1800 - 100 = 1700. The
    // later 900 ends at 1000, inside the machine, and is kept. The call also limits what SetText
    // accepts afterwards, so it must follow a change of the start.
    Set("Motion.Carriage.PrintingWidth", 1800);
    Set("Status.PrintStart", 100);
    Set("Status.PrintWidth", 0);
    boot::ApplyPrintArea();
    EXPECT_EQ(Value("Status.PrintWidth"), 1700);  // to the machine's edge
    Set("Status.PrintWidth", 900);
    boot::ApplyPrintArea();
    EXPECT_EQ(Value("Status.PrintWidth"), 900);
    EXPECT_FALSE(ZRFparm::Find("Status.PrintWidth").SetText("1750"));  // above 1800 − 100
    EXPECT_TRUE(ZRFparm::Find("Status.PrintWidth").SetText("1700"));
    // An area stored beyond the machine is cut at its edge: a width past it, a start at it.
    const struct {
        // At least 10 of width is kept: a start at or past 1800 moves back to 1790. A start of
        // 1000 stays, and its width is cut to 800.
        double start, width, keptStart, keptWidth;
    } stored[] = {{1000, 1800, 1000, 800}, {1800, 1800, 1790, 10}, {2500, 300, 1790, 10}};
    for (const auto& s : stored) {
        Set("Status.PrintStart", s.start);
        Set("Status.PrintWidth", s.width);
        boot::ApplyPrintArea();
        EXPECT_EQ(Value("Status.PrintStart"), s.keptStart) << s.start << " + " << s.width;
        EXPECT_EQ(Value("Status.PrintWidth"), s.keptWidth) << s.start << " + " << s.width;
    }

    // The offset shows in the formatted text, 1.5 + 2 = 3.50. The check reads that text, not the
    // parameter's value.
    Set("Motion.CarriageHeight.OffsetMM", 2);
    ZRFparm::ById(181).SetValue(1.5);
    boot::ApplyHeadHeightOffset();
    EXPECT_STREQ(ZRFparm::ById(181).Format(true), "3.50");

    // Each setting is turned into a position counted from 0 and put in a parameter of its own: 50
    // gives 4, 100 gives 9 and 120 gives 2.
    Set("Settings.Washer.WaterFlow", 50);
    Set("Settings.Washer.BrushSpeed", 100);
    Set("Settings.Washer.BladeCleaningFrequency", 120);
    boot::SetWasherIndexes();
    EXPECT_EQ(ZRFparm::ById(70).Value(), 4);
    EXPECT_EQ(ZRFparm::ById(73).Value(), 9);
    EXPECT_EQ(ZRFparm::ById(76).Value(), 2);
    Set("Settings.Washer.WaterFlow", 0);  // below its range in a damaged file: the first entry
    boot::SetWasherIndexes();
    EXPECT_EQ(ZRFparm::ById(70).Value(), 0);
}

TEST_F(BootParameters, TheStoredLanguageOrTheDefaultForOneThatIsNoLanguage) {
    Create(8);
    const std::vector<std::string> keys = {"<English>", "<Italiano>", "<Deutsch>"};
    // The keys have to be filled in before a text is set, since the parameter's value is the
    // position of its text among them: "<Deutsch>" is 2.
    catalogue_->lists().languageKeys.Fill(keys);
    ZRFparm& language = ZRFparm::Find("Settings.LanguageString");
    ASSERT_TRUE(language.SetText("<Deutsch>"));
    EXPECT_EQ(boot::StoredLanguage(), 2);
    language.SetText("<Klingon>");
    // A text that is no key leaves -1, which cannot serve as a position. StoredLanguage then
    // returns 0 and also writes the first key back into the parameter.
    EXPECT_EQ(language.Value(), -1);
    EXPECT_EQ(boot::StoredLanguage(), 0);
    EXPECT_STREQ(language.GetText(), "<English>");
}

// The sign of a first start is that Motion.par is missing: the sequence goes from 0 to 1 without
// the file and stays 0 with it.
TEST_F(BootParameters, FirstStartWithoutMotionFileSetsTheDghSequence) {
    Create(8);
    Set("HeadsLayout.DGHsequence", 0);
    boot::FirstStartRule();
    EXPECT_EQ(Value("HeadsLayout.DGHsequence"), 1);
    // The unnamed stream is closed at the end of this statement, so the file is complete before
    // the rule looks for it.
    std::ofstream("Motion.par") << "Motion.Carriage.PrintingWidth=1800\n";
    Set("HeadsLayout.DGHsequence", 0);
    boot::FirstStartRule();
    EXPECT_EQ(Value("HeadsLayout.DGHsequence"), 0);
}

}  // namespace
