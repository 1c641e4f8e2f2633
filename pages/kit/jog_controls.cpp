/*
 * Lays the jog buttons out on three columns of width s and three rows, with home in the middle.
 * The machine's state and model decide which buttons are added, so a page has to build again when
 * these change.
 */
#include "pages/kit/jog_controls.h"

#include "machine/model/io_ids.h"
#include "machine/model/model_sets.h"
#include "pages/kit/control_ids.h"

namespace kit {

namespace {

constexpr int32_t kJogStyle = 0x100400;
constexpr int32_t kHomeStyle = 0x518;
constexpr int32_t kFeedStyle = 0x401;
constexpr double kSmall = 0.75;

void Add(ZRFpage& target, int id, const char* name, const char* image, double x, double y, double w, double h,
         int32_t style) {
    target.AddControls(1, 0, 0, x, y, w, h, image, style, id, name, {""});
}

}  // namespace

void AddJogControls(ZRFpage& target, const printer::MachineView& p, double x, double y, double s,
                    bool withFeed) {
    // The speed buttons take the very places of up and down, so a block has one pair or the other.
    if (withFeed && p.Status(status::kMediaFeeding) != 0) {
        Add(target, control::kFeedSpeedMore, "ID_MEDIA_FEED_SPEED_MORE", "Icon_more", x + s, y, s, 1,
            kJogStyle);
        Add(target, control::kFeedSpeedLess, "ID_MEDIA_FEED_SPEED_LESS", "Icon_less", x + s, y + 2, s, 1,
            kJogStyle);
    } else {
        Add(target, control::kUp, "ID_UP", "Arrow_up", x + s, y, s, 1, kJogStyle);
        Add(target, control::kDown, "ID_DOWN", "Arrow_down", x + s, y + 2, s, 1, kJogStyle);
    }
    Add(target, control::kLeft, "ID_LEFT", "Arrow_left", x, y + 1, s, 1, kJogStyle);
    Add(target, control::kRight, "ID_RIGHT", "Arrow_right", x + 2 * s, y + 1, s, 1, kJogStyle);
    Add(target, control::kHome, "ID_HOME", "Icon_Home", x + s, y + 1, s, 1, kHomeStyle);
    if (!withFeed) return;
    // Models that feed only forward get no reverse arrow; the forward one is added for all.
    if (!model::kForwardFeedOnly.Has(p.Model()))
        Add(target, panel_code::kMediaFeedReverse, "ID_MEDIA_FEED_REV", "Arrow_up_small", x, y, kSmall,
            kSmall, kFeedStyle);
    // Set into the lower right corner: with s = 1 it starts at x + 2.25 and y + 2.25, and its 0.75
    // ends at x + 3 and y + 3.
    Add(target, panel_code::kMediaFeedForward, "ID_MEDIA_FEED_FWD", "Arrow_down_small", x + 3 * s - kSmall,
        y + 2.25, kSmall, kSmall, kFeedStyle);
}

}  // namespace kit
