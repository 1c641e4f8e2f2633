#pragma once
// The independent reader and fixture writer of the machine data files (data/data_files.py, written from
// the record layouts alone), called from the tests.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include "oslayer/tests/test_paths.h"

namespace data_script {

using Fields = std::map<std::string, std::string>;

inline std::string Run(const std::string& arguments) {
    const std::string command =
        "python3 '" + koa_test::SourcePath("machine/tests/data/data_files.py") + "' " + arguments;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return {};
    std::string output;
    char chunk[4096];
    for (size_t n; (n = fread(chunk, 1, sizeof chunk, pipe)) > 0;) output.append(chunk, n);
    EXPECT_EQ(pclose(pipe), 0) << command;
    return output;
}

// The fields of a file as the script reads them, "<record>.<field>" → value.
inline Fields Read(const std::string& kind, const std::string& file) {
    Fields fields;
    std::istringstream lines(Run("read " + kind + " " + file));
    for (std::string line; std::getline(lines, line);) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos) fields[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return fields;
}

inline void Make(const std::string& kind, const std::string& file) {
    Run("make " + kind + " " + file);
}

inline void ExpectFields(const Fields& actual, const Fields& expected) {
    for (const auto& [key, value] : expected) {
        const auto found = actual.find(key);
        ASSERT_NE(found, actual.end()) << key;
        EXPECT_EQ(found->second, value) << key;
    }
}

}  // namespace data_script
