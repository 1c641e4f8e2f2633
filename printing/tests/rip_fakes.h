/*
 * Builds the byte streams the data-port tests send and records what a session makes of them. Text,
 * I32 and U16 produce parameters, Cmd puts a head before them, and Append strings the commands
 * together. FakeTarget follows a job from its start through line buffers and submitted lines to
 * its end, with state deciding part of its answers, and FakeMachine collects errors as pairs that
 * compare by value. Tests set the target's switches before the session runs and read the records
 * afterwards.
 */
#pragma once
// Fakes of the RIP ports' tests: a job target that keeps what the data port gave it, a machine that
// records the errors and mode changes, and the bytes of data-port commands.
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "printing/ports/data_port.h"

namespace rip_test {

// One command as a RIP sends it: 'X', the letter, the parameter length, the parameters; a command
// without parameters still carries its fourth byte.
inline std::vector<uint8_t> Cmd(char letter, std::vector<uint8_t> params = {}, int lengthField = -1) {
    // The length is one byte, so at most 255 parameters can be stated. lengthField lets a caller
    // state a length that differs from what follows.
    const uint8_t n = static_cast<uint8_t>(lengthField >= 0 ? lengthField : static_cast<int>(params.size()));
    // Cmd('L') gives 'X', 'L', 0, 0 and Cmd('P', {2}) gives 'X', 'P', 1, 2: both are four bytes
    // long, and the length tells them apart.
    std::vector<uint8_t> out{'X', static_cast<uint8_t>(letter), n, params.empty() ? uint8_t{0} : params[0]};
    if (params.size() > 1) out.insert(out.end(), params.begin() + 1, params.end());
    return out;
}
inline std::vector<uint8_t> Text(const std::string& text) {
    std::vector<uint8_t> out(text.begin(), text.end());
    out.push_back(0);
    return out;
}
inline std::vector<uint8_t> I32(int32_t a, int32_t b) {
    std::vector<uint8_t> out;
    for (int32_t v : {a, b})
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i)));
    return out;
}
inline std::vector<uint8_t> U16(uint16_t a, uint16_t b) {
    return {static_cast<uint8_t>(a), static_cast<uint8_t>(a >> 8), static_cast<uint8_t>(b),
            static_cast<uint8_t>(b >> 8)};
}
// 'D': head row, skip flag, 24-bit count.
inline std::vector<uint8_t> DataHead(uint8_t row, uint32_t count, bool skip = false) {
    // The count goes low byte first: 3000 is B8 0B 00. The whole head is 8 bytes.
    return Cmd('D', {row, static_cast<uint8_t>(skip ? 1 : 0), static_cast<uint8_t>(count),
                     static_cast<uint8_t>(count >> 8), static_cast<uint8_t>(count >> 16)});
}
inline void Append(std::vector<uint8_t>& to, const std::vector<uint8_t>& bytes) {
    to.insert(to.end(), bytes.begin(), bytes.end());
}

class FakeTarget : public ripports::JobTarget {
  public:
    // A failing start is counted and recorded too, but leaves the state and the rows untouched, so
    // a test can count retries.
    bool StartPrintJob(const PrintJobInfo& job, const uint8_t* ch) override {
        ++starts;
        started = job;
        std::copy_n(ch, 8, channels.begin());
        if (!startSucceeds) return false;
        state = printingAfterStart ? JOB_PRINTING : JOB_RECEIVING;
        for (auto& row : rows) row.assign(static_cast<size_t>(bytesPerLine), 0);
        return true;
    }
    std::span<uint8_t> GetLineBuffer(int headRow, size_t) override {
        return rows[static_cast<size_t>(std::clamp(headRow, 0, 8))];
    }
    // Stores a copy, then zeroes the rows so that a short next line does not show the last line's
    // bytes.
    void SubmitLine() override {
        lines.push_back(rows);
        for (auto& row : rows) std::fill(row.begin(), row.end(), 0);
    }
    bool EndPrintJob() override {
        ++ends;
        // Must be read before the state is set to idle, or the way the job ended is lost.
        stateAtEnd = state.load();
        state = JOB_IDLE;
        return true;
    }
    bool SetJobHeight(int32_t lines) override {
        heights.push_back(lines);
        return lines > 0;
    }
    bool HasHeadRow(int headRow) const override { return headRow >= 0 && headRow < headRows; }
    int32_t JobState() const override { return state; }
    void SetJobState(int32_t s) override { state = s; }
    int32_t BytesPerLine() const override { return state == JOB_IDLE ? 0 : bytesPerLine; }

    bool startSucceeds = true;
    bool printingAfterStart = false;
    int32_t bytesPerLine = 16;
    int headRows = 8;
    std::atomic<int32_t> state{JOB_IDLE};
    int starts = 0, ends = 0;
    int32_t stateAtEnd = -1;
    PrintJobInfo started;
    std::array<uint8_t, 8> channels{};
    std::array<std::vector<uint8_t>, 9> rows;  // the head rows and the scratch row
    std::vector<std::array<std::vector<uint8_t>, 9>> lines;
    std::vector<int32_t> heights;
};

struct Raised {
    int32_t code, sub;
    bool operator==(const Raised&) const = default;
};

class FakeMachine : public ripports::DataPortMachine {
  public:
    void RaiseError(int32_t code, int32_t sub1, int32_t) override {
        std::lock_guard lock(mutex);
        errors.push_back({code, sub1});
    }
    int EnterLocalMode(bool wait) override {
        // Different steps let one number tell both kinds of call apart: 1 is one waiting call, 100
        // one that does not wait.
        localModes += wait ? 1 : 100;
        return 0;
    }
    std::mutex mutex;
    std::vector<Raised> errors;
    std::atomic<int> localModes{0};
};

}  // namespace rip_test
