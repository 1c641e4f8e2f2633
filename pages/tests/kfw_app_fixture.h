#pragma once
// The application object of a model with its parameter catalogue loaded from the working folder, for
// tests of what the program connects; nothing is saved while `saveClock` stands still.
#include <gtest/gtest.h>

#include <memory>

#include "app/kfw_app.h"
#include "frameworklib/parms/zrf_parm.h"
#include "oslayer/time/clock.h"

inline std::unique_ptr<KfwApp> MakeLoadedApp(os::Clock& saveClock, int model) {
    ZRFparm::ResetStore();
    ZRFparm::SetSaveClock(saveClock);
    auto app = std::make_unique<KfwApp>();
    app->Model().id = static_cast<int8_t>(model);
    app->AppCreateParameters();
    EXPECT_NE(app->Catalogue(), nullptr);
    ZRFparm::Load();
    return app;
}
