// The printer's error texts: every registered row, and the messages and flags of errors raised with
// sub-codes.
#include "machine/errors/application_errors.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "frameworklib/app/error_registry.h"
#include "frameworklib/tests/work_folder.h"
#include "oslayer/tests/test_paths.h"

namespace {

// Gives one line per row, "code|sub1|sub2|text|flags", in the order the registry holds them. Unit,
// axis and sub3 are not part of the text, so they are checked here; a row that differs in one of
// them would otherwise go unnoticed by the comparison with the golden file.
std::string Listing(const ErrorRegistry& registry) {
    std::string out;
    for (const RegisteredError& e : registry.Rows()) {
        EXPECT_EQ(e.unit, kSystemUnit);
        EXPECT_EQ(e.axis, kNoAxis);
        EXPECT_EQ(e.sub3, 0);
        out += std::to_string(e.code) + "|" + std::to_string(e.sub1) + "|" + std::to_string(e.sub2) + "|" +
               e.text + "|" + std::to_string(e.flags) + "\n";
    }
    return out;
}

// Looks an error up by its code and sub-codes alone; the other fields of the query keep their
// defaults. The result can be null, so the caller has to test it before use.
std::unique_ptr<ErrorRecord> Raise(const ErrorRegistry& registry, int code, int sub1, int sub2 = 0) {
    RegisteredError query;
    query.code = code;
    query.sub1 = sub1;
    query.sub2 = sub2;
    return registry.MakeErrorRecord(query, false);
}

TEST(ApplicationErrorsTest, EveryRowInRegistrationOrder) {
    ErrorRegistry registry;
    RegisterApplicationErrors(registry);
    // Counted before the machine's errors are added: the application brings 25 rows, and the total
    // of 100 below leaves 75 for the machine.
    EXPECT_EQ(registry.ErrorCount(), 25);
    RegisterMachineErrors(registry);
    const auto golden = std::filesystem::path(koa_test::SourcePath("machine/tests/golden/errors.txt"));
    EXPECT_EQ(Listing(registry), WorkFolder::Read(golden));
    // Registering again replaces the rows: nothing is added.
    RegisterApplicationErrors(registry);
    RegisterMachineErrors(registry);
    EXPECT_EQ(registry.ErrorCount(), 100);
}

TEST(ApplicationErrorsTest, MessagesAndFlagsOfRaisedErrors) {
    ErrorRegistry registry;
    RegisterApplicationErrors(registry);
    RegisterMachineErrors(registry);
    struct Case {
        int code, sub1, sub2;
        const char* message;
        int flags;
    };
    // A message is made of parts joined by "|". In the secondary tank cases sub2 appears as a
    // number in the text: 64/31 with sub2 5 gives "<Secondary tank> 5". In 61/1 with sub2 2 no
    // number appears, and 225/7 has the first part only but the same flags as 225/1.
    for (const Case& c : {
             Case{225, 1, 0, "<Head communication timeout>|<Trigger failure>", 2048},
             Case{225, 7, 0, "<Head communication timeout>", 2048},
             Case{64, 31, 5, "<Carriage unit>|<Secondary tank> 5|<max level reached>", 32},
             Case{62, 51, 8, "<ISS unit>|<Secondary tank> 8|<ink loading failure>", 32},
             Case{61, 3, 0, "<PMU unit>|<Positive pressure sensor failure>", 0},
             Case{61, 1, 2,
                  "<PMU unit>|<Unable to load negative pressure tank. Air leaking from degasser pipe?>", 0},
             Case{63, 2, 0, "<Dryer unit>|<Fan thermal protection>", 96},
             Case{249, 6, 0, "<RIP parameter error>|<Print mode not implemented in this firmware version>",
                  32},
         }) {
        SCOPED_TRACE(std::to_string(c.code) + "/" + std::to_string(c.sub1));
        const auto record = Raise(registry, c.code, c.sub1, c.sub2);
        // An assertion and not an expectation, because the next lines read through the record.
        ASSERT_TRUE(record);
        EXPECT_EQ(record->message(), c.message);
        EXPECT_EQ(record->flags, c.flags);
    }
}

}  // namespace
