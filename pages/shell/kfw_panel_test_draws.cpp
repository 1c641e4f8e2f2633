// The main panel's test prints, started by the buttons of the cleaning, heads alignment and test prints
// pages.
#include <algorithm>
#include <iterator>

#include "pages/shell/kfw_app.h"
#include "pages/shell/kfw_panel.h"

namespace {

// The test prints the main panel starts for the pages' buttons.
constexpr int kTestPrints[] = {25,   446,  447,  448,  449,  453,  457,  463, 464,
                               1327, 1328, 1329, 1330, 1331, 1332, 1341, 1344};

}  // namespace

bool KfwPanel::TestDrawCommand(KfwApp& app, int id) {
    if (std::find(std::begin(kTestPrints), std::end(kTestPrints), id) == std::end(kTestPrints)) return false;
    app.RunTestDraw(id);
    return true;
}
