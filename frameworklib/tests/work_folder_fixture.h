#pragma once
// A test fixture that runs each test in a fresh work folder, with whole-file helpers, a listing of what
// the test left in the folder and the newest message of the application log.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "frameworklib/log/zrf_log.h"
#include "frameworklib/tests/work_folder.h"

class WorkFolderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        folder_.emplace("koa");
        root_ = folder_->path();
    }
    void TearDown() override { folder_.reset(); }

    static std::string ReadFile(const std::filesystem::path& path) { return WorkFolder::Read(path); }
    static void WriteFile(const std::filesystem::path& path, const std::string& content) {
        WorkFolder::Write(path, content);
    }
    // Every file below the work folder, relative to it, in name order.
    std::vector<std::string> FilesBelow() const {
        std::vector<std::string> files;
        for (const auto& item : std::filesystem::recursive_directory_iterator(root_))
            if (item.is_regular_file()) files.push_back(item.path().lexically_relative(root_).string());
        std::sort(files.begin(), files.end());
        return files;
    }
    // The text of the newest message of the application log.
    static std::string LastLogText() {
        ZRFlog::LogEntry entry;
        return GetLog()->ReadEntry(GetLog()->Posted() - 1, entry) ? entry.text : "";
    }

    std::filesystem::path root_;

  private:
    std::optional<WorkFolder> folder_;
};
