#pragma once
// Test helper: a write filter that does what its script says and records the calls it gets.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "corelib/writefilter/write_filter.h"
#include "corelib/writefilter/write_filter_app.h"

// What a scripted filter does when called; shared with the test, which keeps it after the filter is gone.
struct WriteFilterScript {
    std::function<void()> onInit = [] {};
    std::function<void()> onCall = [] {};
    std::function<void()> onRelease = [] {};
    zr::writefilter::WriteFilterState state{true, false};
    std::vector<std::string> calls;
    uint32_t initFlags = 0;
};

class ScriptedWriteFilter : public zr::writefilter::IWriteFilter {
  public:
    explicit ScriptedWriteFilter(std::shared_ptr<WriteFilterScript> script) : s_(std::move(script)) {}
    ~ScriptedWriteFilter() override { s_->calls.push_back("deleted"); }
    void init(const WriteFilterSettings& settings) override {
        s_->calls.push_back("init");
        s_->initFlags = settings.flags;
        s_->onInit();
    }
    void release() override {
        s_->calls.push_back("release");
        s_->onRelease();
    }
    zr::writefilter::WriteFilterState queryState() override {
        s_->calls.push_back("query");
        s_->onCall();
        return s_->state;
    }
    void enable() override {
        s_->calls.push_back("enable");
        s_->onCall();
    }
    void disable() override {
        s_->calls.push_back("disable");
        s_->onCall();
    }
    void commitFile(const char* path) override {
        s_->calls.push_back(std::string("commit ") + path);
        s_->onCall();
    }

  private:
    std::shared_ptr<WriteFilterScript> s_;
};

// Makes the library bind a scripted filter, as its UWF (Windows 10) or its FBWF choice.
inline void useScriptedWriteFilter(const std::shared_ptr<WriteFilterScript>& script, bool windows10 = false) {
    auto make = [script] { return std::make_unique<ScriptedWriteFilter>(script); };
    zr::writefilter::setFilterPlatform({[windows10] { return windows10; }, make, make, [] { return true; }});
}
