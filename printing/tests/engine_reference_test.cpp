// The engine's swathes against the independent swathe reference (tests/reference/swathe_reference.py):
// the same job, from the same source rasters, must give the same section bytes for every swathe, head
// row and bank.
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "oslayer/process/spawn.h"
#include "oslayer/tests/test_paths.h"
#include "printing/tests/print_engine_fixture.h"

namespace {

namespace fs = std::filesystem;

// One job described once for both sides: WriteJob turns the fields into the reference's input and
// RunEngine into the engine's settings and request. A field used on one side only would make the
// two compute different jobs. The cases below fill the fields by position, so their order matters.
struct ReferenceCase {
    const char* title;
    int model;
    bool uv;
    // Pixels take levels 0 to levelsIndex, which must fit in bits: 3 is the highest level that 2
    // bits hold, and 7 and 9 fit in 4.
    int xres, yres, passes, levelsIndex, bits;
    int width, height, headRows, headsPerColor;
    int suppressedRow;  // -1 none
    // Stands last with a default so that cases of direction 0 can leave it out.
    int direction = 0;
};

// The same rasters take two ways: through files to the Python reference, and line by line through
// the line buffers to the engine. The test then compares what the reference wrote with what the
// fake host received.
class EngineReferenceTest : public PrintEngineTest, public ::testing::WithParamInterface<ReferenceCase> {
  protected:
    using Sources = std::vector<std::vector<std::vector<uint8_t>>>;  // [head row][line][pixel]

    Sources MakeSources(const ReferenceCase& c) {
        // The fixed seed gives the same rasters on every run, so a mismatch can be reproduced.
        std::mt19937 random(1234);
        Sources sources(static_cast<size_t>(c.headRows));
        for (auto& rows : sources)
            for (int y = 0; y < c.height; ++y) {
                // One byte per pixel, not yet packed. With levelsIndex 7, a line of runs has level
                // 0 at x 0 to 7, level 1 at x 8 to 15, and level 0 again from x 64.
                std::vector<uint8_t> line(static_cast<size_t>(c.width));
                // Mostly random grey levels, with runs of one level so that whole groups repeat.
                for (int x = 0; x < c.width; ++x)
                    line[static_cast<size_t>(x)] = static_cast<uint8_t>(
                        y % 7 == 3 ? (x / 8) % (c.levelsIndex + 1) : random() % (c.levelsIndex + 1));
                rows.push_back(std::move(line));
            }
        return sources;
    }

    void WriteJob(const ReferenceCase& c, const Sources& sources, const fs::path& folder) {
        fs::create_directories(folder);
        std::ostringstream params;
        params << "{\"HeadsLayout.NumberOfColors\": " << c.headRows << ", \"InkSet.EnableDualCMYKmode\": 0"
               << ", \"Status.PrintWidth\": 100, \"HeadsLayout.HeadsPerColor\": " << c.headsPerColor;
        // Two entries already stand in params, so each row can begin with a comma. Colour numbers
        // count from 1 but the ids from 259 for row 0: suppressing row 2 sets id 261, as RunEngine
        // does. With -1 no row matches and each gets 0.
        for (int r = 0; r < c.headRows; ++r)
            params << ", \"InkSet.Color" << r + 1 << ".ColorIndex\": " << r + 1 << ", \"InkSet.Color" << r + 1
                   << ".InkWaveform\": \"Ink\", \"id:" << 259 + r << "\": " << (r == c.suppressedRow ? 1 : 0);
        params << "}";
        std::ofstream job(folder / "job.json");
        job << "{\"model\": " << c.model << ", \"width\": " << c.width << ", \"height\": " << c.height
            << ", \"xres\": " << c.xres << ", \"yres\": " << c.yres << ", \"passes\": " << c.passes
            << ", \"direction\": " << c.direction << ", \"hq\": 0, \"levels_index\": " << c.levelsIndex
            << ", \"levels\": [0, 1, 2, 3], \"bits_per_pixel\": " << c.bits << ", \"test_flags\": 0"
            << ", \"head_rows\": " << c.headRows << ", \"uv\": " << (c.uv ? "true" : "false")
            << ", \"params\": " << params.str() << "}\n";
        for (int r = 0; r < c.headRows; ++r) {
            std::ofstream pgm(folder / ("src-" + std::to_string(r) + ".pgm"), std::ios::binary);
            // Binary PGM: the header's last number is the highest level, 15 for 4 bits. Being
            // below 256, it means one byte per sample, so the lines can be written as they are.
            pgm << "P5\n" << c.width << " " << c.height << "\n" << (1 << c.bits) - 1 << "\n";
            for (const auto& line : sources[static_cast<size_t>(r)])
                pgm.write(reinterpret_cast<const char*>(line.data()),
                          static_cast<std::streamsize>(line.size()));
        }
    }

    void RunEngine(const ReferenceCase& c, const Sources& sources) {
        CreateCatalogue(c.model, c.headRows);
        Set("HeadsLayout.HeadsPerColor", c.headsPerColor);
        // The check keeps -1 from setting id 258.
        if (c.suppressedRow >= 0) SetId(259 + c.suppressedRow, 1);
        PrintEngine& engine = CreateEngine(c.model, 4, c.uv);
        PrintJobInfo job;
        job.name = c.title;
        auto& r = job.request;
        r.width = c.width, r.height = c.height, r.xResolution = c.xres, r.yResolution = c.yres;
        r.passes = c.passes, r.levelsIndex = c.levelsIndex, r.bitsPerPixel = c.bits,
        r.direction = c.direction;
        // A failed assertion here leaves only this helper; the test body goes on to its
        // comparison.
        ASSERT_TRUE(engine.StartPrintJob(job));
        for (int y = 0; y < c.height; ++y) {
            // All head rows of a line are filled before the one SubmitLine that hands them over
            // together.
            for (int row = 0; row < c.headRows; ++row)
                PackLine(engine.GetLineBuffer(row), sources[static_cast<size_t>(row)][static_cast<size_t>(y)],
                         c.bits);
            engine.SubmitLine();
        }
        ASSERT_TRUE(engine.EndPrintJob());
    }
};

TEST_P(EngineReferenceTest, SectionsMatchTheReferenceBitForBit) {
    const ReferenceCase& c = GetParam();
    const Sources sources = MakeSources(c);
    const fs::path jobFolder = folder_.path() / "job", outFolder = folder_.path() / "ref";
    // The files are complete when this returns, as its streams close on leaving their scopes; the
    // reference reads them next.
    WriteJob(c, sources, jobFolder);
    const auto code = os::runProgram(
        {"/usr/bin/python3", koa_test::SourcePath("printing/tests/reference/swathe_reference.py"),
         jobFolder.string(), outFolder.string()},
        std::chrono::minutes(5));
    ASSERT_TRUE(code.has_value());
    ASSERT_EQ(*code, 0) << "the reference refused the job";

    RunEngine(c, sources);
    size_t compared = 0, printed = 0;
    for (const auto& entry : fs::directory_iterator(outFolder)) {
        const std::string name = entry.path().filename().string();
        // Matches only at position 0, so other files in the output folder are passed over.
        if (name.rfind("ref-", 0) != 0) continue;
        int s = 0, row = 0, bank = 0;
        // The name gives the key of the sent section: ref-3-1-0.bin is swathe 3, head row 1, bank
        // 0.
        ASSERT_EQ(std::sscanf(name.c_str(), "ref-%d-%d-%d.bin", &s, &row, &bank), 3);
        const std::string expected = WorkFolder::Read(entry.path());
        const auto it = host_.sent.find({s, row, bank});
        ASSERT_NE(it, host_.sent.end()) << "not sent: " << name;
        // The comparison below takes its length from the sent section alone, so equal sizes must
        // be established first.
        ASSERT_EQ(it->second.size(), expected.size()) << name;
        // The expected bytes are chars, which may be signed: without the cast, 0xFF would read as
        // -1 and differ from 255.
        const auto mismatch = std::mismatch(it->second.begin(), it->second.end(), expected.begin(),
                                            [](uint8_t a, char b) { return a == static_cast<uint8_t>(b); });
        EXPECT_EQ(mismatch.first, it->second.end())
            << name << ": first difference at byte " << (mismatch.first - it->second.begin());
        // Counts sections with at least one non-zero byte. Blank ones are allowed singly, as a
        // suppressed head row may give them.
        printed += std::any_of(it->second.begin(), it->second.end(), [](uint8_t b) { return b != 0; });
        ++compared;
    }
    // The loop finds sections the engine failed to send; this count finds those it sent beyond the
    // reference's.
    EXPECT_EQ(compared, host_.sent.size());
    // Two wholly blank results would agree byte for byte, so some section must have printed.
    EXPECT_GT(printed, 0u);
}

// The title becomes the last part of the test's name, so titles must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Modes, EngineReferenceTest,
    ::testing::Values(
        // Level split over two passes, two banks, a suppressed head row.
        ReferenceCase{"C", 0, false, 600, 600, 2, 7, 4, 100, 300, 3, 2, 2},
        // Half columns on heads of 300 dpi: interlace 2, the shifted-rows layout.
        ReferenceCase{"A2", 4, false, 600, 600, 4, 3, 2, 100, 700, 2, 1, -1},
        // Three-byte groups of three passes.
        ReferenceCase{"E", 0, false, 600, 600, 3, 9, 4, 90, 200, 2, 1, -1},
        // Smart bidirectional passes over two banks: the offset's rows left out of alternate swathes.
        ReferenceCase{"SmartC", 0, false, 600, 600, 2, 7, 4, 100, 400, 2, 2, -1, 2},
        // The second ink family's level split, whose fourth row inks grey level 0.
        ReferenceCase{"V", 0, true, 600, 600, 2, 5, 4, 70, 150, 1, 1, -1}),
    [](const auto& info) { return std::string(info.param.title); });

}  // namespace
