#pragma once
// Shared fixture of the parameter store tests: an empty store, a fresh working folder for the group
// files and a test clock for the save thread.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "frameworklib/parms/parm_registry.h"
#include "frameworklib/parms/zrf_parm.h"
#include "oslayer/time/clock.h"

class ParmStoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ZRFparm::ResetStore();
        ZRFparm::SetSaveClock(clock_);
        previous_ = std::filesystem::current_path();
        folder_ = std::filesystem::temp_directory_path() /
                  ("zrf_parm_" + std::to_string(getpid()) + "_" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
        std::filesystem::current_path(folder_);
    }
    void TearDown() override {
        ZRFparm::ResetStore();
        std::filesystem::current_path(previous_);
        std::filesystem::remove_all(folder_);
    }

    static std::string ReadFile(const std::string& name) {
        std::ifstream in(name, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static void WriteFile(const std::string& name, const std::string& content) {
        std::ofstream(name, std::ios::binary) << content;
    }
    static ParmGroup& Group(const std::string& name) {
        for (auto& g : ParmRegistry::instance().tables()->groups)
            if (g->name == name) return *g;
        throw std::runtime_error("no group " + name);
    }
    // Moves the test clock on by `step` at a time, with short real pauses for the save thread, until
    // the condition holds; bounded.
    bool AdvanceUntil(std::chrono::milliseconds step, const std::function<bool()>& condition) {
        for (int i = 0; i < 2000; ++i) {
            if (condition()) return true;
            clock_.advance(step);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return condition();
    }

    os::TestClock clock_{false};  // moves only when a test advances it
    std::filesystem::path previous_;
    std::filesystem::path folder_;
};
