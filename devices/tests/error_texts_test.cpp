// The fieldbus, device and axis error texts against their reviewed table, and how raised errors find
// their rows.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "devices/base/zrf_auto.h"
#include "devices/tests/device_fixture.h"
#include "frameworklib/app/error_registry.h"
#include "oslayer/tests/test_paths.h"

namespace {

// One registry row as a line of the table: owner, axis, code, sub-code, flags (decimal), text.
std::string Line(const RegisteredError& row) {
    // Unit and axis are reduced to a word, so a row for one particular unit reads "unit" whatever
    // its number. The sub-codes sub2 and sub3 are not part of the line.
    std::ostringstream out;
    out << (row.unit == kAnyUnit      ? "any"
            : row.unit == kSystemUnit ? "system"
                                      : "unit")
        << ' '
        << (row.axis == kAnyAxis  ? "any"
            : row.axis == kNoAxis ? "none"
                                  : "axis")
        << ' ' << row.code << ' ' << row.sub1 << ' ' << row.flags << ' ' << row.text;
    return out.str();
}

std::vector<std::string> GoldenLines() {
    // If the file cannot be opened the list stays empty, and the count check in the test reports
    // it.
    std::ifstream in(koa_test::SourcePath("devices/tests/data/automation_errors.golden"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string Message(const ErrorRegistry& registry, RegisteredError query) {
    return registry.MakeErrorRecord(query, false)->text;
}

}  // namespace

TEST(ErrorTexts, RegistrationsMatchTheReviewedTable) {
    ErrorRegistry registry;
    ZRFauto::RegisterAutomationErrors(registry);
    ZRFauto::RegisterAxisErrors(registry);
    std::vector<std::string> lines;
    for (const RegisteredError& row : registry.Rows()) {
        // These two do not appear in the compared line, so they are checked here.
        EXPECT_EQ(row.sub2, 0);
        EXPECT_EQ(row.sub3, 0);
        lines.push_back(Line(row));
    }
    const std::vector<std::string> golden = GoldenLines();
    ASSERT_EQ(golden.size(), 71u);
    // The comparison goes element by element, so the order of registration counts as well as the
    // texts.
    EXPECT_EQ(lines, golden);
}

TEST(ErrorTexts, RaisedErrorsFindTheirRows) {
    ErrorRegistry registry;
    ZRFauto::RegisterAutomationErrors(registry);
    ZRFauto::RegisterAxisErrors(registry);
    // Sub-code -34 has a text of its own; -1 below has none and falls back to the general text of
    // code 401.
    EXPECT_EQ(Message(registry, Query(0, "", -1, "", 401, -34)),
              "<FieldBus Init failure>|<Interface not found>");
    EXPECT_EQ(Message(registry, Query(0, "", -1, "", 401, -1)), "<FieldBus Init failure>");
    EXPECT_EQ(Message(registry, Query(0, "", -1, "", 421, 4)),
              "<FieldBus>|<Data Link Layer failure>|<CAN-CTRL: Bus Off>");
    // The unit and axis names are filled into the row's text as "Feeder:Y"; with an empty axis
    // name, as in the next query, the colon goes too.
    EXPECT_EQ(Message(registry, Query(7, "Feeder", 3, "Y", 512, 2)),
              "<Feeder:Y unit>|<Max. limit switch reached>");
    EXPECT_EQ(Message(registry, Query(7, "Feeder", 0, "", 513, 1)),
              "<Feeder unit>|<Min. software limit reached>");
    EXPECT_EQ(Message(registry, Query(4, "Belt", -1, "", 431)), "<Belt unit>|<Missing configuration file>");

    const auto record =
        registry.MakeErrorRecord(Query(4, "Belt", -1, "", 434, 0x6060, 0, "Mode of operation"), false);
    // The code text names the unit by its number and shows the sub-code in hexadecimal, while the
    // caller's own text is added to the message after a bar.
    EXPECT_EQ(record->codeText, "#434,U4,0x6060");
    EXPECT_EQ(record->text, "<Belt unit>|<Invalid parameter>|Mode of operation");
    EXPECT_EQ(record->flags, 0x10030);
}
