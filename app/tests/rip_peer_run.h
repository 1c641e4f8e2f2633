#pragma once
// Test support: runs one of the RIP peers (printing/tests/rip_peers.py, written from the protocol
// alone) to its end, bounded, and answers the "path=value" lines it wrote.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "oslayer/process/spawn.h"
#include "oslayer/tests/test_paths.h"

// The "path=value" lines a peer wrote.
inline std::map<std::string, std::string> ReadPeerFields(const std::filesystem::path& file) {
    std::map<std::string, std::string> fields;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);)
        if (const size_t eq = line.find('='); eq != std::string::npos)
            fields[line.substr(0, eq)] = line.substr(eq + 1);
    return fields;
}

inline std::map<std::string, std::string> RunRipPeer(const std::vector<std::string>& args,
                                                     const std::filesystem::path& out = "peer.txt") {
    std::vector<std::string> argv{"python3", koa_test::SourcePath("printing/tests/rip_peers.py"), "--out",
                                  out.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::error_code ignored;
    std::filesystem::remove(out, ignored);
    EXPECT_EQ(os::runProgram(argv, std::chrono::seconds(60)), 0);
    return ReadPeerFields(out);
}

// A RIP (rip_peers.py "job") that sends a job with these options to the data port at `port`, left
// running: it ends once the printer has ended the job and closed, having written what it saw to `out`.
inline std::optional<os::ChildProcess> StartRipJob(uint16_t port, const std::vector<std::string>& options,
                                                   const std::filesystem::path& out = "rip.txt") {
    std::vector<std::string> argv{"python3",
                                  koa_test::SourcePath("printing/tests/rip_peers.py"),
                                  "--out",
                                  out.string(),
                                  "job",
                                  "--port",
                                  std::to_string(port)};
    argv.insert(argv.end(), options.begin(), options.end());
    std::error_code error;
    std::optional<os::ChildProcess> rip = os::ChildProcess::start(argv, error);
    EXPECT_TRUE(rip) << error.message();
    return rip;
}

// Whether the status port at `port` reports a job printing with some progress: the heads are hot and
// the first passes are done.
inline bool PrintingWithProgress(uint16_t port) {
    std::map<std::string, std::string> line = RunRipPeer({"status", "--port", std::to_string(port), "1"});
    return line["replies.0.code"] == "9" && std::stoi("0" + line["replies.0.progress"]) > 0;
}
