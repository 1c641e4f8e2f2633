// The heads' part of a job start against simulated head controllers.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "printing/tests/head_link_fixture.h"

namespace {

// Runs HEAD_StartJob on a link to two simulated controllers and checks two results: the commands
// each controller received and the values the link reports through Timing(). Ready() brings the
// link up and notes how many commands each controller already has, and JobCommands() uses those
// counts to leave the initialisation out. Settings are made between Ready(), which creates the
// catalogue, and the job start. One test works from the parameters alone; the other passes a drive
// table and high speed.
constexpr int kModel = 5;

class HeadJobTest : public HeadLinkTest {
  protected:
    HeadLink& Ready(sim::HeadControllerOptions board = {}) {
        CreateCatalogue(kModel);
        StartControllers(2, board);
        HeadLink& link = CreateLink(Options(kModel));
        Initialise();
        // EXPECT rather than ASSERT, because gtest's ASSERT macros need a function returning void.
        // A link that is not ready is reported here, but the test runs on.
        EXPECT_EQ(link.State(), HeadLink::kReady);
        // Counted only after Initialise(), which itself sends commands such as the version
        // request.
        for (int n = 1; n <= 2; ++n) before_[n] = Sim(n).Commands().size();
        return link;
    }
    // The job-start commands controller n received since Ready, without the spitting around the arming.
    std::vector<sim::ReceivedCommand> JobCommands(int n) {
        // Used only as a filter; being a set, it says nothing about the order of the codes.
        static const std::set<int32_t> kJob{zrhc::kEnablePrint, zrhc::kHeadDrive, zrhc::kEncoderRatio,
                                            zrhc::kDropMap,     zrhc::kJobFormat, zrhc::kFireClock,
                                            zrhc::kFire6,       zrhc::kArmJob};
        auto all = Sim(n).Commands();
        std::vector<sim::ReceivedCommand> out;
        std::copy_if(all.begin() + static_cast<std::ptrdiff_t>(before_[n]), all.end(),
                     std::back_inserter(out), [](const auto& c) { return kJob.count(c.code) > 0; });
        return out;
    }
    static std::vector<int32_t> CodesOf(const std::vector<sim::ReceivedCommand>& commands) {
        std::vector<int32_t> codes;
        for (const auto& c : commands) codes.push_back(c.code);
        return codes;
    }
    // width and realWidth differ, so the 1024 expected in the job format shows that realWidth is
    // the one sent.
    static HeadLink::HeadJob Job() {
        HeadLink::HeadJob job;
        job.width = 1000, job.height = 500, job.xResolution = 600, job.yResolution = 600;
        job.realWidth = 1024, job.realXResolution = 600, job.totalSwathes = 7, job.direction = 1;
        job.levels = {0, 1, 3, 4};
        return job;
    }
    // Commands received by the end of Ready(), keyed by the controller number from 1.
    std::map<int, size_t> before_;
};

// The ratio m / d approximates dpi over encoder counts per inch. 600 / 1200 reduces exactly to 1 /
// 2; 600 / 1016.5 is about 0.5903, and 603 / 1022 comes close at about 0.5900.
TEST(HeadJobRatio, EncoderRatioOfTheDesignExamples) {
    int32_t m = 0, d = 0;
    HeadLink::EncoderRatio(1200, 600, m, d);
    EXPECT_EQ(std::pair(m, d), std::pair(1, 2));
    HeadLink::EncoderRatio(1016.5, 600, m, d);
    EXPECT_EQ(std::pair(m, d), std::pair(603, 1022));
}

TEST_F(HeadJobTest, EveryControllerGetsTheJobInItsOrder) {
    HeadLink& link = Ready();
    Set("HeadsParms.Color2Row1.StdSpeed.XT", 6);
    Set("HeadsLayout.Color1Row1.Offset", 10);
    Set("HeadsLayout.Color2Row1.Offset", 30);
    Set("Motion.Carriage.EncoderResolution", 1200);
    ASSERT_TRUE(link.HEAD_StartJob(Job(), nullptr));
    // Equality shows that none of these codes is missing, repeated or out of place. Other commands
    // may still lie between them, since JobCommands() drops those.
    const std::vector<int32_t> order{zrhc::kEnablePrint, zrhc::kHeadDrive, zrhc::kEncoderRatio,
                                     zrhc::kDropMap,     zrhc::kJobFormat, zrhc::kFireClock,
                                     zrhc::kFire6,       zrhc::kArmJob};
    for (int n = 1; n <= 2; ++n) {
        const auto commands = JobCommands(n);
        // ASSERT, as the fixed indexes below and after the loop need the full list.
        ASSERT_EQ(CodesOf(commands), order) << "controller " << n;
        EXPECT_EQ(commands[0].arguments[0], -1);
        EXPECT_EQ(commands[0].arguments[1], 1);  // head 1 prints
        EXPECT_EQ(commands[2].arguments[0], 1);  // 1200 counts per inch at 600 dpi: 1 / 2
        EXPECT_EQ(commands[2].arguments[1], 2);
        // The job's levels 1, 3 and 4; its first level, 0, is not among the arguments compared
        // here.
        EXPECT_EQ((std::array{commands[3].arguments[2], commands[3].arguments[3], commands[3].arguments[4]}),
                  (std::array{1, 3, 4}));
        EXPECT_EQ((std::array{commands[4].arguments[0], commands[4].arguments[1], commands[4].arguments[2],
                              commands[4].arguments[3], commands[4].arguments[4]}),
                  (std::array{7, 1024, 2, 600, 1}));
        EXPECT_EQ(commands[5].arguments[0], 20000);  // normal speed
    }
    // An XT setting of 0 drives "6262" at 10 (normal speed); setting 6 is "7373" at 40 with 336.
    const auto first = JobCommands(1)[1], second = JobCommands(2)[1];
    // Bytes 8 to 11 of the frame carry the drive's name as text, so they are compared as
    // characters and not as a number.
    EXPECT_EQ(std::string(first.frame.begin() + 8, first.frame.begin() + 12), "6262");
    EXPECT_EQ(std::pair(first.arguments[2], first.arguments[3]), std::pair(10, 0));
    EXPECT_EQ(std::string(second.frame.begin() + 8, second.frame.begin() + 12), "7373");
    EXPECT_EQ(std::pair(second.arguments[2], second.arguments[3]), std::pair(40, 336));

    const auto t = link.Timing();
    EXPECT_EQ(t.headSwatheMemory, 15);  // the smaller answer less one
    EXPECT_EQ(t.preload, 3);
    EXPECT_EQ(t.swathesToPreload, 6);
    EXPECT_EQ(t.encoderPassOffset, 0);
    // The encoder's 1200 counts per inch times the ratio 1 / 2.
    EXPECT_DOUBLE_EQ(t.jobEncoderResolution, 600);
    // Offsets of 10 and 30 mm at 1200 counts per inch: 472 and 1417 counts; the farthest head leads.
    EXPECT_EQ(t.forwardOffset[0][0], 472);
    EXPECT_EQ(t.forwardOffset[1][0], 1417);
    // Reverse offsets are distances from the farthest head: 1417 - 472 = 945 for the first colour
    // and 0 for the farthest itself.
    EXPECT_EQ(t.reverseOffset[0][0], 1417 - 472);
    EXPECT_EQ(t.reverseOffset[1][0], 0);
    EXPECT_TRUE(machine_.Errors().empty());
}

TEST_F(HeadJobTest, HighSpeedOverridesAndTheLongPreload) {
    sim::HeadControllerOptions board;
    board.swatheMemory = 0;
    HeadLink& link = Ready(board);
    Set("Motion.Carriage.EncoderResolution", 1200);
    HeadLink::HeadJob job = Job();
    job.realXResolution = 300;
    job.speed = 1;
    job.flags = 0x40;
    // Eight rows of 16 bytes, with two bytes per entry; the tests set the second byte of a pair.
    // Row 1 therefore uses byte 1 and row 2 byte 17.
    std::array<uint8_t, 128> drive{};
    drive[0 * 16 + 0 * 2 + 1] = 0;  // row 1: the default drive at high speed
    drive[1 * 16 + 0 * 2 + 1] = 2;  // row 2: "4444" at 20
    ASSERT_TRUE(link.HEAD_StartJob(job, drive.data()));
    const auto first = JobCommands(1)[1], second = JobCommands(2)[1];
    // The default drive again, but at 40 where normal speed gave 10.
    EXPECT_EQ(std::pair(first.arguments[2], first.arguments[3]), std::pair(40, 0));
    EXPECT_EQ(std::string(second.frame.begin() + 8, second.frame.begin() + 12), "4444");
    EXPECT_EQ(std::pair(second.arguments[2], second.arguments[3]), std::pair(20, 448));
    EXPECT_EQ(JobCommands(1)[5].arguments[0], 30000);
    const auto t = link.Timing();
    EXPECT_EQ(t.encoderPassOffset, 2);  // 300 dpi with 1200 counts per inch
    // With a reported memory of 0 there is no answer to take one from, so 10000 is used for both
    // the memory and the preload. Both boards report 0, yet the error is expected only once.
    EXPECT_EQ(t.headSwatheMemory, 10000);
    EXPECT_EQ(t.preload, 10000);
    // The controllers reported no swathe memory: error 224, and the start goes on.
    EXPECT_EQ(machine_.Errors(), (std::vector<FakeMachine::Raised>{{224, 0, 0}}));
}

}  // namespace
