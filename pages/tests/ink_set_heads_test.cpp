// The ink set page against simulated head controllers: a new colour of a channel reaches the heads of
// that channel through the head link, as the controllers receive it.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "frameworklib/parms/zrf_parm.h"
#include "machine/services/waveforms.h"
#include "pages/info/ink_set.h"
#include "pages/tests/page_probe.h"
#include "pages/tests/page_waits.h"
#include "printing/tests/head_link_fixture.h"

namespace {

constexpr int kModel = 5;  // the head controllers are programs on this PC

// A waveform file of 224 bytes made from `seed`, stored scrambled as the heads take it; its bytes.
std::vector<uint8_t> WriteWaveform(const std::string& path, int seed) {
    std::array<uint8_t, 224> plain{}, scrambled{};
    for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i * 7 + seed);
    ScrambleWaveform(plain, scrambled);
    WorkFolder::Write(path, std::string(scrambled.begin(), scrambled.end()));
    return {scrambled.begin(), scrambled.end()};
}

// The fake printer's heads are the link's: one head on each of the first two controllers, and its
// downloads go to the link.
void HeadsOnTheLink(PageProbe& probe, HeadLink& link) {
    probe.Fake().Set([&link](printer::FakePrinter::State& s) {
        s.headTable.present = true;
        s.headTable.ports[0][0] = 11;
        s.headTable.ports[1][0] = 21;
        s.onDownload = [&link](int column, int row, const std::string& ink, int code, bool force) {
            return link.HEAD_DownloadWaveform(column, row, ink, code, force);
        };
    });
}

class InkSetHeadsTest : public HeadLinkTest {
  protected:
    // Two channels of ink "Ink" (Black and Cyan), a head each on the first two controllers, initialised:
    // each head holds the waveform "Inks/Ink.wf" made from seed 3.
    HeadLink& StartTwoChannels() {
        CreateCatalogue(kModel);
        ZRFparm::Find("InkSet.Color1.InkWaveform").SetText("Ink");
        ZRFparm::Find("InkSet.Color2.InkWaveform").SetText("Ink");
        Set("InkSet.Color1.ColorIndex", 1);
        Set("InkSet.Color2.ColorIndex", 8);
        WriteWaveform("Inks/Ink.wf", 3);
        StartControllers(2);
        HeadLink& link = CreateLink(Options(kModel));
        Initialise();
        return link;
    }
};

// Both channels' heads hold the first waveform after the initialisation. The file changes, and channel
// 2 gets a new colour: its head receives the new waveform; channel 1's head, whose ink and colour are
// unchanged, keeps what it had.
TEST_F(InkSetHeadsTest, ANewColourReachesTheHeadsOfItsChannel) {
    HeadLink& link = StartTwoChannels();
    const std::vector<uint8_t> before = Sim(1).Waveform(0);
    ASSERT_FALSE(before.empty());
    ASSERT_EQ(Sim(2).Waveform(0), before);

    WriteWaveform("Inks/Ink.wf", 5);
    PageProbe probe(PageProbe::OnFakePrinter{kModel});
    HeadsOnTheLink(probe, link);
    ASSERT_TRUE(probe.Show(InkSetName()));
    Set("InkSet.Color2.ColorIndex", 11);
    ASSERT_TRUE(ZRFpage::Find(InkSetName())->OnEvent(UI_PAGE_InkSet::kFirstColour + 1, false));
    ASSERT_TRUE(PanelIdle(probe));
    EXPECT_EQ(probe.Fake().Count("DownloadHeadWaveform"), 2);
    EXPECT_FALSE(Sim(2).Waveform(0).empty());
    EXPECT_NE(Sim(2).Waveform(0), before);
    EXPECT_EQ(Sim(1).Waveform(0), before);
}

// A waveform installed from the removable drive is offered in the ink list, and a channel given that
// ink downloads it to its head.
TEST_F(InkSetHeadsTest, AnInstalledWaveformIsOfferedAndReachesTheHeads) {
    const std::vector<uint8_t> pigment = WriteWaveform("drive_d/Waveforms/Pigment.wf", 9);
    HeadLink& link = StartTwoChannels();
    const std::vector<std::string> before = ListWaveforms();
    EXPECT_EQ(std::count(before.begin(), before.end(), "Pigment"), 0);

    ASSERT_TRUE(UI_PAGE_InkSet::InstallWaveform("Pigment.wf"));
    const std::vector<std::string> offered = ListWaveforms();
    EXPECT_EQ(std::count(offered.begin(), offered.end(), "Pigment"), 1);
    PageProbe probe(PageProbe::OnFakePrinter{kModel});
    HeadsOnTheLink(probe, link);
    ASSERT_TRUE(probe.Show(InkSetName()));
    ZRFparm::Find("InkSet.Color2.InkWaveform").SetText("Pigment");
    ASSERT_TRUE(ZRFpage::Find(InkSetName())->OnEvent(UI_PAGE_InkSet::kFirstInk + 1, false));
    ASSERT_TRUE(PanelIdle(probe));
    EXPECT_EQ(Sim(2).Waveform(0), pigment);
    EXPECT_NE(Sim(1).Waveform(0), pigment);
}

}  // namespace
