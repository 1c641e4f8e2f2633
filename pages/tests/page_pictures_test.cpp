// The page pictures program: it writes one 800 × 600 PNG per page it shows and prints the file names;
// a page that no page has is reported and makes the exit code 1, a bad command line 2.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "frameworklib/tests/work_folder.h"
#include "oslayer/process/spawn.h"
#include "oslayer/tests/test_paths.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string kProgram = koa_test::Built("page_pictures");

// Runs the program with the arguments, its standard output into "names.txt".
std::optional<int> RunPictures(const std::string& arguments) {
    return os::runProgram({"sh", "-c", kProgram + " " + arguments + " > names.txt 2> errors.txt"}, 120s);
}

uint32_t BigEndian32(const std::string& bytes, size_t at) {
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<uint8_t>(bytes[at + i]);
    return value;
}

TEST(PagePicturesTest, WritesEachPageAsAPictureOfThePanel) {
    WorkFolder folder("page_pictures");
    ASSERT_EQ(RunPictures("--model 8 --out pictures"), 0) << WorkFolder::Read("errors.txt");
    // One line a page, each naming its picture; the operation, media, mechanics and ink supply pages are
    // among them.
    std::vector<std::string> names;
    std::istringstream lines(WorkFolder::Read("names.txt"));
    for (std::string line; std::getline(lines, line);) names.push_back(line);
    for (const char* page : {"AdvancedTests.png", "HeadsAlignment2.png", "Cleaning.png", "LocalModePage.png",
                             "RemoteModePage.png", "Standby.png", "StartupPage.png", "TestPrintPage.png",
                             "MechanicalParametersTree.png", "SpeedCalibration.png", "MediaAndAlignments.png",
                             "InkSupplyParms3.png"})
        EXPECT_NE(std::find(names.begin(), names.end(), page), names.end()) << page;
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const std::string png = WorkFolder::Read(fs::path("pictures") / name);
        ASSERT_GT(png.size(), 24u);
        EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
        EXPECT_EQ(png.substr(12, 4), "IHDR");
        EXPECT_EQ(BigEndian32(png, 16), 800u);
        EXPECT_EQ(BigEndian32(png, 20), 600u);
    }
}

TEST(PagePicturesTest, NamedPagesOnlyAndAnUnknownNameFails) {
    WorkFolder folder("page_pictures_named");
    EXPECT_EQ(RunPictures("--model 10 --out pictures RemoteModePage NoSuchPage"), 1);
    EXPECT_EQ(WorkFolder::Read("names.txt"), "RemoteModePage.png\n");
    EXPECT_NE(WorkFolder::Read("errors.txt").find("NoSuchPage: not shown"), std::string::npos);
    EXPECT_FALSE(fs::exists("pictures/StartupPage.png"));
    for (const char* bad : {"--out pictures", "--model 15 --out pictures", "--model 8", "--model x --out p",
                            "--model 8 --out p --colour"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(RunPictures(bad), 2);
    }
}

// With --layout each picture gets a JSON list of its visible controls beside it, read here by Python's
// own parser: every control with its rectangle, caption as drawn, pressability, caption fit and
// contrast; the texts translated as the program shows them ("Ready", not the key "<Ready>"), and the
// question box's Yes and No among its controls.
TEST(PagePicturesTest, WritesTheLayoutOfEachPictureBesideIt) {
    WorkFolder folder("page_pictures_layout");
    ASSERT_EQ(RunPictures("--model 8 --out pictures --layout LocalModePage QuestionBox"), 0)
        << WorkFolder::Read("errors.txt");
    EXPECT_EQ(WorkFolder::Read("names.txt"), "LocalModePage.png\nQuestionBox.png\n");
    const char* script =
        "import json, sys\n"
        "keys = {'id', 'x', 'y', 'w', 'h', 'caption', 'pressable', 'captionFits', 'contrast'}\n"
        "for page in sys.argv[1:]:\n"
        "    controls = json.load(open('pictures/' + page + '.json'))\n"
        "    assert controls and all(keys <= set(c) for c in controls), page\n"
        "    assert all(isinstance(c['pressable'], bool) and c['w'] > 0 and c['h'] > 0 for c in controls)\n"
        "    raw = [c['caption'] for c in controls if '<' in c['caption']]\n"
        "    print(page, len(raw), ','.join(sorted(c['caption'].strip() for c in controls if c['pressable'] "
        "and\n"
        "                                          c['caption'].strip() in ('Yes', 'No'))),\n"
        "          ','.join(c['caption'] for c in controls if c['caption'] == 'Ready'))\n";
    std::ofstream("check.py") << script;
    ASSERT_EQ(
        os::runProgram({"sh", "-c", "python3 check.py LocalModePage QuestionBox > facts.txt 2>&1"}, 60s), 0)
        << WorkFolder::Read("facts.txt");
    EXPECT_EQ(WorkFolder::Read("facts.txt"), "LocalModePage 0  Ready\nQuestionBox 0 No,Yes \n");
}

}  // namespace
