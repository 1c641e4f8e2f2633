// The printer model chosen by the command line.
#include "machine/model/model_table.h"

#include <gtest/gtest.h>

namespace {

// Without a model option the result is 0, and options such as -window do not disturb the choice.
// "-vq3evo" gives 14, so its beginning must not be taken for "-vq3", which is 8.
TEST(ModelTable, TheLastOptionInTheCommandLineWinsAndNamesFollowTheIds) {
    const struct {
        const char* commandLine;
        int model;
    } cases[] = {
        {"KOAfw -window", 0}, {"KOAfw -vq3 -window", 8}, {"KOAfw -vq3evo", 14},
        {"KOAfw -vq4x", 9},   {"KOAfw -vq4", 7},         {"KOAfw -vqk4 -no_ctrl", 13},
        {"KOAfw -vqkR8", 12}, {"KOAfw -vq4e'17", 11},    {"KOAfw -vq6e", 5},
    };
    for (const auto& c : cases) EXPECT_EQ(ModelFromCommandLine(c.commandLine), c.model) << c.commandLine;
    const std::vector<std::string> names = ModelNames();
    // Stops before the fixed indices 8, 12 and 14 are read.
    ASSERT_EQ(names.size(), 15u);
    EXPECT_EQ(names[8], "VQ3");
    EXPECT_EQ(names[12], "MiniVesto");
    EXPECT_EQ(names[14], "VQ3evo");
}

}  // namespace
