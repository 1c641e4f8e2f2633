// The default skin holds every picture that the built pages name: each page that can be shown by itself,
// on the panel of every model, with the machine running and a job under way (so that the pages show
// their job controls too), and in the states that bring up the start-up page's badges (halt, emergency,
// a broken safety bus); and every model's boot picture.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>

#include "frameworklib/ui/zrf_skin.h"
#include "machine/model/io_ids.h"
#include "machine/model/machine_states.h"
#include "machine/model/model_sets.h"
#include "machine/model/model_table.h"
#include "pages/shell/page_list.h"
#include "pages/tests/page_probe.h"

namespace {

using State = printer::FakePrinter::State;

// A machine state and the page it is looked at on (every page when none).
struct Scene {
    std::function<void(State&)> arrange;
    const char* page = nullptr;
};

const Scene kScenes[] = {
    {[](State& s) {
        s.machineState = ST_RUNNING;
        s.jobState = JOB_PRINTING;
    }},
    {[](State& s) { s.machineState = ST_HALT_STATUS; }, "StartupPage"},
    {[](State& s) {
         s.machineState = ST_INIT_REQUIRED;
         s.statuses[status::kEmergency] = 1;
         s.safety.operational = true;
         s.safety.busOk = true;
     },
     "StartupPage"},
    {[](State& s) {
         s.machineState = ST_INIT_REQUIRED;
         s.safety.controller = true;
         s.safety.operational = true;
     },
     "StartupPage"},
};

// One model a test: the sweep of every page is long, and the models run side by side.
class SkinPictures : public ::testing::TestWithParam<int> {};

TEST_P(SkinPictures, TheDefaultSkinHoldsEveryPictureThePagesName) {
    const int model = GetParam();
    int named = 0;
    for (const Scene& scene : kScenes) {
        PageProbe probe(PageProbe::OnFakePrinter{.model = model});
        probe.Fake().Set(scene.arrange);
        for (const PageRow& row : PageRows()) {
            if (!row.shownAlone) continue;
            const std::string name(RegisteredName(row));
            if ((scene.page != nullptr && name != scene.page) || !probe.Show(name)) continue;
            for (const PageProbe::Control& control : probe.Controls()) {
                const std::string& spec = probe.Panel().Widget(control.id)->imageSpec;
                if (spec.empty()) continue;
                ++named;
                EXPECT_NE(GetSkinBitmap(spec, false, true), nullptr)
                    << "model " << model << ", " << name << ", " << control.name << ": " << spec;
            }
        }
    }
    EXPECT_GT(named, 0);
}

INSTANTIATE_TEST_SUITE_P(Models, SkinPictures, ::testing::Range(0, model::kCount));

TEST(SkinPicturesOfModels, TheDefaultSkinHoldsEveryModelsBootPicture) {
    const PageProbe probe(PageProbe::OnFakePrinter{});  // the program's skin folders
    for (const ModelInfo& row : ModelTable())
        for (size_t start = 0; start != std::string_view::npos;) {
            const std::string_view spec(row.bootImage);
            const size_t plus = spec.find('+', start);
            const std::string part(spec.substr(start, plus == std::string_view::npos ? plus : plus - start));
            EXPECT_NE(GetSkinBitmap(part, false, true), nullptr) << row.name << ": " << part;
            start = plus == std::string_view::npos ? plus : plus + 1;
        }
}

}  // namespace
