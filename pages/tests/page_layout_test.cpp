// Every picture of every page of every model, as the page pictures draw it, checked from its layout for
// what an operator would stumble on: two pressable controls on one spot, a control no press reaches, a
// caption cut off or lying under another control or against the window's edge, a text hard to read
// against its ground, a control outside its window. One drawing pass a model: each picture is drawn once
// and all checks read its layout; a picture drawn for someone logged in is drawn once more as the
// operator sees it, with the locks of the controls above the operator's level.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "frameworklib/parms/zrf_parm.h"
#include "frameworklib/tests/work_folder.h"
#include "machine/model/model_sets.h"
#include "pages/shell/page_list.h"
#include "pages/tests/page_layout.h"
#include "pages/tests/page_shots.h"

namespace {

// The registered pages a model shows besides those every model shows, by the buttons and rows that open
// them: the washer options (the status bar's options button, models 12 and 13), the winder test panel
// (the winder section for a service technician, models 10, 11 and 14), the pressure unit's calibration
// (its models), the wiper positions (models 10 to 14), the pressure roll's margins and ranges (models 12
// and 13, and 0 to 6 with the moving roll), the fold sensors' offsets (models 3 to 6, 12 and 13).
std::set<std::string> ModelPages(int m) {
    std::set<std::string> pages;
    const bool movingRoll = m <= 6 && !ZRFparm::Find("Options.EnableMovingRoll").IsZero();
    if (m == 12 || m == 13) pages.insert("WasherOptions");
    if (m == 10 || m == 11 || m == 14) pages.insert("UnWinderTestPage");
    if (IsPmuModel(m)) pages.insert("PMU_calibration_page");
    if (m >= 10) pages.insert("Wiper_Encoder_Keyboard");
    if (m == 12 || m == 13 || movingRoll) pages.insert("S_Encoder_Keyboard");
    if ((m >= 3 && m <= 6) || m == 12 || m == 13) {
        pages.insert("FoldSensor_Abort_Keyboard");
        pages.insert("FoldSensor_Pause_Keyboard");
    }
    return pages;
}

bool ModelOnly(const std::string& page) {
    static const std::set<std::string> kModelOnly = {"WasherOptions",
                                                     "UnWinderTestPage",
                                                     "PMU_calibration_page",
                                                     "Wiper_Encoder_Keyboard",
                                                     "S_Encoder_Keyboard",
                                                     "FoldSensor_Abort_Keyboard",
                                                     "FoldSensor_Pause_Keyboard"};
    return kModelOnly.contains(page);
}

class PageLayoutTest : public ::testing::TestWithParam<int> {};

TEST_P(PageLayoutTest, EveryPictureIsReadableAndEveryControlReachable) {
    const int model = GetParam();
    WorkFolder folder("page_layout_" + std::to_string(model));
    PageShots shots(model);
    std::set<std::string> shown;
    std::vector<std::string> faults, loggedIn;
    const auto check = [&](const std::string& name) {
        return [&, name](ZRFwnd& window) {
            for (std::string& fault : LayoutFaults(LayoutOf(name, window)))
                faults.push_back(std::move(fault));
        };
    };
    for (const std::string& picture : shots.Pictures()) {
        const PageShots::Taken taken = shots.Take(picture, check(picture));
        EXPECT_NE(taken, PageShots::Taken::kNotShown) << picture;
        shown.insert(shots.PagesShown().begin(), shots.PagesShown().end());
        if (shots.LoggedIn()) loggedIn.push_back(picture);
    }
    // The pictures drawn for a login, once more as the operator sees them: the controls above the
    // operator's level greyed, the lock in their corner.
    shots.AsOperator(true);
    for (const std::string& picture : loggedIn) shots.Take(picture, check(picture + " (operator)"));
    std::string all;
    for (const std::string& fault : faults) all += "\n  " + fault;
    EXPECT_TRUE(faults.empty()) << faults.size() << " faults on model " << model << ":" << all;
    // Every registered page the model shows was drawn: by itself, inside another or in its window.
    std::set<std::string> expected = ModelPages(model);
    for (const PageRow& row : PageRows())
        if (!ModelOnly(std::string(RegisteredName(row)))) expected.insert(std::string(RegisteredName(row)));
    for (const std::string& page : expected) EXPECT_TRUE(shown.contains(page)) << page;
    for (const std::string& page : shown)
        if (ModelOnly(page)) {
            EXPECT_TRUE(expected.contains(page)) << page << " is not shown on model " << model;
        }
}

INSTANTIATE_TEST_SUITE_P(Models, PageLayoutTest, ::testing::Range(0, model::kCount));

}  // namespace
