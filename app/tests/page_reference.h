#pragma once
// Reading what the program's remote panel shows in a control's place: the same page drawn in this process
// by a page probe on a fake printer, once for each candidate (a text, an LED's state), with the parameters
// of the current folder. The panel's frames come as JPEG, so no picture matches exactly; a candidate is
// shown when its picture is clearly closer to the panel's there than every other candidate's.
#include <algorithm>
#include <array>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

#include "frameworklib/app/zrf_app.h"
#include "oslayer/tests/test_paths.h"
#include "oslayer/ui/surface.h"
#include "pages/tests/page_parameters.h"
#include "pages/tests/page_probe.h"

class PageReference {
  public:
    using Change = std::function<void(printer::FakePrinter::State&)>;

    // The page `name` of `model` on a fake printer set by `setup`, for an operator of access `level`.
    PageReference(int model, const char* name, int level, const Change& setup)
        : login_(level), parameters_(model), probe_(PageProbe::OnFakePrinter{.model = model}) {
        probe_.Fake().Set(setup);
        probe_.Show(name);
    }

    // The page as it is drawn after `change`.
    os::Surface Draw(const Change& change) {
        probe_.Fake().Set(change);
        probe_.Update();
        return probe_.Display().snapshot();
    }
    // The place of control `id` in pixels: x, y, width, height (empty when the page has no such control).
    std::array<int, 4> Place(int id) const {
        const std::optional<PageProbe::Control> control = probe_.Find(id);
        if (!control) return {0, 0, 0, 0};
        return {control->x, control->y, control->w, control->h};
    }

  private:
    // The login the controls are drawn for. The panel takes its skin from the application's framework
    // folder once an application object exists: the source tree's, as the probe's.
    struct Login {
        explicit Login(int level) {
            app.frameworkPath = koa_test::SourcePath("frameworklib/data");
            app.accounts.SetLogin("operator", static_cast<int8_t>(level), false, 0);
        }
        ZRFapp app;
    };
    Login login_;
    PageParameters parameters_;
    PageProbe probe_;
};

// The mean of the squared differences of the colour channels of `a` and `b` over `area`; infinite when
// the area is empty or not on both.
inline double MeanSquaredDifference(const os::Surface& a, const os::Surface& b, std::array<int, 4> area) {
    const auto [left, top, width, height] = area;
    if (width <= 0 || height <= 0 || left < 0 || top < 0 || left + width > std::min(a.width(), b.width()) ||
        top + height > std::min(a.height(), b.height()))
        return std::numeric_limits<double>::infinity();
    double sum = 0;
    for (int y = top; y < top + height; ++y)
        for (int x = left; x < left + width; ++x)
            for (int shift = 0; shift < 24; shift += 8) {
                const double d =
                    double((a.pixel(x, y) >> shift) & 0xFF) - double((b.pixel(x, y) >> shift) & 0xFF);
                sum += d * d;
            }
    return sum / (3.0 * width * height);
}

// Whether `screen` shows in `area` one of `shown` rather than any of `others`: the closest of `shown` is
// less than half as far from it as the closest of the others.
inline bool ShowsRather(const os::Surface& screen, std::array<int, 4> area,
                        const std::vector<os::Surface>& shown, const std::vector<os::Surface>& others) {
    const auto closest = [&](const std::vector<os::Surface>& pictures) {
        double best = std::numeric_limits<double>::infinity();
        for (const os::Surface& picture : pictures)
            best = std::min(best, MeanSquaredDifference(screen, picture, area));
        return best;
    };
    return 2 * closest(shown) < closest(others);
}
