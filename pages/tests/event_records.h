#pragma once
// The records of the working folder's "events.log" as an independent reader (events_log.py) sees them,
// one "code|description|notes" a record.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "frameworklib/tests/work_folder.h"
#include "oslayer/process/spawn.h"
#include "oslayer/tests/test_paths.h"

inline std::vector<std::string> EventRecords() {
    const std::optional<int> code = os::runProgram(
        {"/usr/bin/python3", koa_test::SourcePath("pages/tests/events_log.py"), "events.log", "events.txt"},
        std::chrono::seconds(60));
    EXPECT_EQ(code, std::optional<int>(0));
    std::vector<std::string> lines;
    std::istringstream text(WorkFolder::Read("events.txt"));
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    return lines;
}
