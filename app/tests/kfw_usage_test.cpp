// KOAfw's command line: options are found anywhere in an argument, and the arguments that hold none
// are the ones its warning names; every option the usage shows is one the program knows.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app/kfw_usage.h"
#include "oslayer/tests/test_paths.h"

namespace {

TEST(KfwUsage, TheArgumentsThatHoldNoOptionAreTheOnesNamed) {
    const struct {
        std::vector<std::string> arguments;
        std::vector<std::string> unmatched;
    } cases[] = {
        {{}, {}},
        {{"-vq3", "-no_ctrl", "-window", "-framework_path=/opt/data"}, {}},
        {{"--bogus-option"}, {"--bogus-option"}},
        // Found anywhere in an argument, as the program looks for them.
        {{"x-no_ctrly", "-vq4'16", "-vq3evo", "-xlog=400"}, {}},
        {{"-no_ctrl", "plain", "-Window", "-no_ctrl"}, {"plain", "-Window"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UnmatchedArguments(c.arguments), c.unmatched);
        const std::vector<std::string> warnings = UnmatchedArgumentWarnings(c.arguments);
        ASSERT_EQ(warnings.size(), c.unmatched.size());
        for (size_t k = 0; k < warnings.size(); ++k)
            EXPECT_EQ(warnings[k], "Warning: no option matches '" + c.unmatched[k] +
                                       "': ignored (--help lists the options)");
    }
}

TEST(KfwUsage, EveryOptionTheUsageShowsIsKnown) {
    std::ostringstream usage;
    PrintUsage(usage);
    const std::string text = usage.str();
    const std::regex option(R"((^|[ ,(])(-[A-Za-z_][A-Za-z0-9_'=:]*))");
    int shown = 0;
    for (std::sregex_iterator it(text.begin(), text.end(), option), end; it != end; ++it) {
        std::string name = (*it)[2];
        if (name == "-h" || name == "-help" || name == "-?") continue;
        ++shown;
        EXPECT_TRUE(UnmatchedArguments({name}).empty()) << name;
    }
    EXPECT_GT(shown, 20);
}

// An option the program's code asks for but the list does not hold would be warned of as ignored while
// the program obeys it.
TEST(KfwUsage, EveryOptionTheProgramAsksForIsKnown) {
    namespace fs = std::filesystem;
    const std::regex asked(R"re(CommandLineContains\("([^"]+)"\))re");
    int found = 0;
    for (const char* folder :
         {"frameworklib", "fieldbus", "devices", "machine", "printing", "printer", "pages", "web", "app"}) {
        for (const auto& entry : fs::recursive_directory_iterator(koa_test::SourcePath(folder))) {
            const std::string path = entry.path().generic_string();
            if (!entry.is_regular_file() || path.find("/tests/") != std::string::npos ||
                path.find("/tools/") != std::string::npos)
                continue;
            std::ifstream in(entry.path());
            const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            for (std::sregex_iterator it(text.begin(), text.end(), asked), end; it != end; ++it, ++found)
                EXPECT_TRUE(UnmatchedArguments({(*it)[1]}).empty()) << (*it)[1] << " in " << path;
        }
    }
    EXPECT_GT(found, 20);
}

}  // namespace
