#pragma once
// Shared fixture of the catalogue tests: an empty parameter store in a fresh working folder, and the
// catalogue of a chosen model.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "frameworklib/parms/zrf_parm.h"
#include "frameworklib/tests/work_folder.h"
#include "machine/parms/parameter_catalogue.h"
#include "oslayer/tests/test_paths.h"
#include "oslayer/time/clock.h"

class CatalogueTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ZRFparm::ResetStore();
        ZRFparm::SetSaveClock(clock_);  // the save thread waits for a clock that never moves
    }
    void TearDown() override {
        catalogue_.reset();
        ZRFparm::ResetStore();
    }

    // A fresh store with the catalogue of `model`, loaded from the group files of the working folder
    // (none at first), as the start-up does.
    ParameterCatalogue& Create(int model) {
        catalogue_.reset();
        ZRFparm::ResetStore();
        ZRFparm::SetSaveClock(clock_);
        model_.id = static_cast<int8_t>(model);
        catalogue_ = std::make_unique<ParameterCatalogue>(model_);
        loaded_ = ZRFparm::Load();
        return *catalogue_;
    }

    static std::filesystem::path Golden(const std::string& name) {
        return std::filesystem::path(koa_test::SourcePath("machine/tests/golden")) / name;
    }

    os::TestClock clock_{false};
    WorkFolder folder_{"catalogue"};
    MachineModel model_;
    std::unique_ptr<ParameterCatalogue> catalogue_;
    bool loaded_ = false;  // every existing group file was read
};
