// The default skin holds every picture that the built pages name: each page that can be shown by itself,
// on the panel of every model, with the machine running and a job under way (so that the pages show
// their job controls too).
#include <gtest/gtest.h>

#include <string>

#include "frameworklib/ui/zrf_skin.h"
#include "machine/model/machine_states.h"
#include "machine/model/model_sets.h"
#include "pages/shell/page_list.h"
#include "pages/tests/page_probe.h"

namespace {

// One model a test: the sweep of every page is long, and the models run side by side.
class SkinPictures : public ::testing::TestWithParam<int> {};

TEST_P(SkinPictures, TheDefaultSkinHoldsEveryPictureThePagesName) {
    const int model = GetParam();
    int named = 0;
    PageProbe probe(PageProbe::OnFakePrinter{.model = model});
    probe.Fake().Set([](auto& s) {
        s.machineState = ST_RUNNING;
        s.jobState = JOB_PRINTING;
    });
    for (const PageRow& row : PageRows()) {
        if (!row.shownAlone) continue;
        const std::string name(RegisteredName(row));
        if (!probe.Show(name)) continue;
        for (const PageProbe::Control& control : probe.Controls()) {
            const std::string& spec = probe.Panel().Widget(control.id)->imageSpec;
            if (spec.empty()) continue;
            ++named;
            EXPECT_NE(GetSkinBitmap(spec, false, true), nullptr)
                << "model " << model << ", " << name << ", " << control.name << ": " << spec;
        }
    }
    EXPECT_GT(named, 0);
}

INSTANTIATE_TEST_SUITE_P(Models, SkinPictures, ::testing::Range(0, model::kCount));

}  // namespace
