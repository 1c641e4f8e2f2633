// The main panel's heads cleaning (strong purge, cleaning, soft cleaning).
#include <cstdint>

#include "frameworklib/app/zrf_app.h"
#include "frameworklib/parms/zrf_parm.h"
#include "machine/control/error_sink.h"
#include "machine/control/heads_cleaning.h"
#include "machine/control/machine_control.h"
#include "machine/model/machine_model.h"
#include "machine/model/model_sets.h"
#include "pages/shell/kfw_panel.h"
#include "pages/shell/panel_host.h"

namespace {

constexpr int kFirstSelection = 131;  // the channels chosen for cleaning, one parameter each
constexpr int kChannels = 8;
constexpr int kTankPairs = 4;
constexpr int kSoftCleaning = 130;

ZRFparm& Selection(int channel) {
    return ZRFparm::ById(kFirstSelection + channel);
}

uint8_t Chosen() {
    uint8_t mask = 0;
    for (int c = 0; c < kChannels; ++c)
        if (!Selection(c).IsZero()) mask |= static_cast<uint8_t>(1u << c);
    return mask;
}

}  // namespace

uint8_t KfwPanel::CleaningChannels(uint8_t chosen, int colours, bool tankPairs) {
    uint8_t mask = chosen;
    if (mask == 0)
        for (int c = 0; c < kChannels && c < colours; ++c) mask |= static_cast<uint8_t>(1u << c);
    if (!tankPairs) return mask;
    // Where four tanks feed the eight channels, channel c and channel 7 − c share a tank: cleaning one
    // cleans both.
    for (int c = 0; c < kTankPairs; ++c) {
        const uint8_t pair = static_cast<uint8_t>((1u << c) | (1u << (kChannels - 1 - c)));
        if (mask & pair) mask |= pair;
    }
    return mask;
}

bool KfwPanel::CleaningStarts(const Press&) {
    PanelHost* app = host_;
    if (app == nullptr) return false;
    const uint8_t chosen = Chosen();
    if (chosen == 0 && !AskYesNo(*this, "<Clean all colors?>")) return false;
    const bool tankPairs =
        model::kVq4_16Config.Has(app->Model().id) && !ZRFparm::Find("InkSupply.NumberOftanks").IsZero();
    const uint8_t channels = CleaningChannels(
        chosen, static_cast<int>(ZRFparm::Find("HeadsLayout.NumberOfColors").Value()), tankPairs);
    for (int c = 0; c < kChannels; ++c) Selection(c).SetValue((channels >> c) & 1);
    cleaningChannels_.store(channels);
    return true;
}

void KfwPanel::CleanHeads(const Press& press) {
    PanelHost* app = host_;
    if (app == nullptr) return;
    // Kind 2 strong purge, 1 cleaning, 0 soft cleaning.
    app->CleanHeads(kSoftCleaning - press.id, cleaningChannels_.load());
    for (int c = 0; c < kChannels; ++c) Selection(c).SetValue(0);
    ShowPage(nullptr);
}
