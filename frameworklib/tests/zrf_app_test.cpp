/*
 * Checks how ZRFapp turns a command line into options, flags and the framework path. A table of
 * cases feeds one parameterised test, in which a new ZRFapp parses the row's arguments and its
 * fields are compared with the row. Two plain tests cover the state before parsing and the search
 * in the joined command line text.
 */
#include "frameworklib/app/zrf_app.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using Options = std::map<std::string, std::string>;

struct CommandLineCase {
    const char* name;
    std::vector<const char*> arguments;  // after the program name
    Options options;
    // Expected true when "-no_auto" occurs anywhere in an argument: "-x=a-no_auto" sets it and is
    // still stored as option x.
    bool noAuto;
    bool debugAuto;
    const char* frameworkPath;
};

const char* const kDefault = ZRFapp::kDefaultFrameworkPath;

const CommandLineCase kCommandLineCases[] = {
    {"Empty", {}, {}, false, false, kDefault},
    {"FrameworkPath",
     {"-framework_path=/opt/koa/data"},
     {{"framework_path", "/opt/koa/data"}},
     false,
     false,
     "/opt/koa/data"},
    {"SlashFlag", {"/framework_path=data"}, {{"framework_path", "data"}}, false, false, "data"},
    {"EmptyFrameworkPathGivesDefault",
     {"-framework_path="},
     {{"framework_path", ""}},
     false,
     false,
     kDefault},
    {"NoAutoBySubstring", {"-no_automatic"}, {}, true, false, kDefault},
    {"NoAutoInsideAnotherArgument", {"-x=a-no_auto"}, {{"x", "a-no_auto"}}, true, false, kDefault},
    {"DebugAuto", {"-debug_auto", "-no_auto"}, {}, true, true, kDefault},
    {"LaterKeyReplaces", {"-k=1", "-k=2"}, {{"k", "2"}}, false, false, kDefault},
    {"SplitAtFirstEquals", {"-k=a=b"}, {{"k", "a=b"}}, false, false, kDefault},
    {"FlagWithoutEqualsNotStored", {"-verbose"}, {}, false, false, kDefault},
    {"NonFlagNotStored", {"k=v"}, {}, false, false, kDefault},
    {"EmptyKey", {"-=v"}, {{"", "v"}}, false, false, kDefault},
};

class CommandLineTest : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(CommandLineTest, SetsOptionsAndFlags) {
    const CommandLineCase& c = GetParam();
    // The program name comes first, as in main, so the count passed is one more than the row's
    // arguments.
    std::vector<const char*> argv{"KOAfw"};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    ZRFapp app;
    app.ParseCommandLine(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(app.commandLine->options, c.options);
    EXPECT_EQ(app.noAuto, c.noAuto);
    EXPECT_EQ(app.debugAuto, c.debugAuto);
    EXPECT_EQ(app.frameworkPath, c.frameworkPath);
}

// The row's name becomes part of the test's name, so names must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Rules, CommandLineTest, ::testing::ValuesIn(kCommandLineCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ZRFappTest, ConstructionSetsInstanceNameAndCounterFrequency) {
    ZRFapp app;
    EXPECT_EQ(ZRFapp::Instance, &app);
    EXPECT_EQ(app.exeName, "frameworklib_tests");
    EXPECT_GT(PerfCounterFrequency, 0);
    EXPECT_TRUE(app.commandLine->options.empty());
    // The default path comes with parsing, as the "Empty" row shows; until then the path is empty.
    EXPECT_TRUE(app.frameworkPath.empty());
}

TEST(ZRFappTest, CommandLineTextFindsOptionsAnywhere) {
    const char* argv[] = {"KOAfw", "-run_once", "-x=-no_logs"};
    ZRFapp app;
    app.ParseCommandLine(3, argv);
    EXPECT_EQ(app.CommandLineText(), "-run_once -x=-no_logs");
    EXPECT_TRUE(app.CommandLineContains("-run_once"));
    // The search covers the whole text, so "-no_logs" is found inside the value of x.
    EXPECT_TRUE(app.CommandLineContains("-no_logs"));
    EXPECT_FALSE(app.CommandLineContains("-debug_memory"));
    EXPECT_EQ(app.Arguments(), (std::vector<std::string>{"-run_once", "-x=-no_logs"}));
}

}  // namespace
