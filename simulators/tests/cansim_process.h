#pragma once
// Test support: the cansim program (KOA_CANSIM) in a process of its own, its standard output read
// line by line; stopped with SIGTERM when destroyed.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

class Cansim {
  public:
    explicit Cansim(std::vector<std::string> args) {
        args.insert(args.begin(), KOA_CANSIM);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int fds[2];
        EXPECT_EQ(pipe(fds), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        EXPECT_EQ(posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        out_ = fdopen(fds[0], "r");
    }
    ~Cansim() {
        if (pid_ > 0) stop();
        if (out_) fclose(out_);
    }
    // The next line that contains text (reads block; cansim prints as it goes).
    bool waitLine(const std::string& text) {
        char line[512];
        while (fgets(line, sizeof line, out_))
            if (std::string(line).find(text) != std::string::npos) return true;
        return false;
    }
    int stop() {
        if (pid_ <= 0) return -1;
        kill(pid_, SIGTERM);
        return wait();
    }
    int wait() {
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

  private:
    pid_t pid_ = -1;
    FILE* out_ = nullptr;
};
