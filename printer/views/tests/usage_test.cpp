// The usage the information page and the web's usage page and document show.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "machine/model/model_sets.h"
#include "printer/fake/fake_printer.h"
#include "printer/views/usage.h"

namespace {

using State = printer::FakePrinter::State;

// Only the first three models count their capping motions; every model has its counters and the
// carriage's travel in metres.
TEST(Usage, EveryModelHasItsCountersAndOnlyTheFirstThreeTheCapping) {
    printer::FakePrinter fake;
    fake.Set([](State& s) {
        s.counters.powerCycles = 12;
        s.counters.cappingMotions = 9;
        s.counters.scannedLength = 123456;
    });
    for (int model = 0; model < model::kCount; ++model) {
        SCOPED_TRACE(model);
        fake.Set([model](State& s) { s.model = model; });
        const views::Usage usage = views::ReadUsage(fake);
        EXPECT_EQ(usage.countsCapping, model <= 2);
        EXPECT_EQ(usage.counters.powerCycles, 12);
        EXPECT_EQ(usage.counters.cappingMotions, 9);
        EXPECT_DOUBLE_EQ(usage.carriageTravelMetres, 123.456);
    }
}

// The installation date is day/month/four-digit year and a blank in local time; an unset one reads
// "00/00/0000".
TEST(Usage, InstallationDateIsALocalDayOrZerosWhenUnset) {
    const char* previous = std::getenv("TZ");
    const std::string saved = previous != nullptr ? previous : "";
    setenv("TZ", "America/St_Johns", 1);  // 01:13 UTC on 15/11/2023 is 21:43 on the 14th there
    tzset();
    printer::FakePrinter fake;
    const std::string unset = views::ReadUsage(fake).installationDate;
    fake.Set([](State& s) { s.info.installationDate = 1700010800; });
    const std::string late = views::ReadUsage(fake).installationDate;
    previous != nullptr ? setenv("TZ", saved.c_str(), 1) : unsetenv("TZ");
    tzset();
    EXPECT_EQ(unset, "00/00/0000");
    EXPECT_EQ(late, "14/11/2023 ");
}

}  // namespace
