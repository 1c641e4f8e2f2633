#pragma once
// The jog block that the operation, diagnostics and media pages share: the media's up and down (or,
// while the media feeds and `withFeed`, the feed speed's more and less), the carriage's left and right,
// home, and with `withFeed` the small feed arrows. The main panel's update enables them.
#include "frameworklib/ui/zrf_page.h"
#include "printer/machine.h"

namespace kit {

// Adds the block to a page that builds its controls: at (x, y) in grid units, `cell` wide per column.
void AddJogControls(ZRFpage& target, const printer::MachineView& p, double x, double y, double cell,
                    bool withFeed);

}  // namespace kit
