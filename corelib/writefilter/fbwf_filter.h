#pragma once
// The file-based write filter, reached through the procedures of its library, loaded at run time.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "corelib/writefilter/write_filter.h"

namespace zr::writefilter::fbwf {

constexpr const char* kLibraryName = "fbwflib.so";
constexpr const char* kManagerProgram = "fbwfMgr";
// Commit paths hold at most this many UTF-16 units; longer ones are refused, never cut.
constexpr size_t kMaxPathLength = 259;

// The bound procedures of the library. Texts are UTF-16, results 0 on success.
struct FbwfProcs {
    using CommitFileFn = uint32_t (*)(const char16_t* volume, const char16_t* path);
    using IsFilterEnabledFn = uint32_t (*)(uint32_t* current, uint32_t* next);
    using SwitchFn = uint32_t (*)();

    bool commitThroughManager = false;
    void* library = nullptr;
    CommitFileFn commitFile = nullptr;
    void* restoreFile = nullptr;  // bound, not called
    IsFilterEnabledFn isFilterEnabled = nullptr;
    void* findFirst = nullptr;  // bound, not called
    void* findNext = nullptr;   // bound, not called
    void* findClose = nullptr;  // bound, not called
    SwitchFn enableFilter = nullptr;
    SwitchFn disableFilter = nullptr;
};

// Result of running the manager program: its exit code when it ran to its end, else the error number
// of why it did not start or end in time.
struct ProgramRun {
    bool ran = false;
    int32_t code = 0;
};
using ProgramRunner = std::function<ProgramRun(const std::vector<std::string>& argv)>;
// Runs the program and waits for it, at most one minute.
ProgramRun runManagerProgram(const std::vector<std::string>& argv);

struct FbwfOptions {
    std::string library = kLibraryName;
    CurrentFolderFn currentFolder = processCurrentFolder;
    ProgramRunner runManager = runManagerProgram;
};

class FBWFFilter : public IWriteFilter {
  public:
    explicit FBWFFilter(FbwfOptions options = {});
    ~FBWFFilter() override;

    void init(const WriteFilterSettings& settings) override;
    void release() override;
    WriteFilterState queryState() override;
    void enable() override;
    void disable() override;
    void commitFile(const char* utf8Path) override;

  private:
    void requireLoaded() const;
    void commitThroughManager(const std::string& path, const SplitPath& split);

    FbwfOptions options_;
    FbwfProcs procs_;
};

}  // namespace zr::writefilter::fbwf
