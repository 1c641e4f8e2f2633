#pragma once
// An adapter whose bus holds one legacy bootloader node, answering frame by frame as the board does.
#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "canflash/adapter.h"
#include "oslayer/time/clock.h"

namespace canflash::testing {

struct Frame {
    uint32_t id;
    std::vector<uint8_t> data;
};

class FakeBootloaderAdapter : public Adapter {
  public:
    // Behaviour of the simulated board and node.
    std::optional<std::pair<int, int>> board{{98, 0}};  // the one board type/index that opens
    int opensLeft = -1;                                 // how often it opens (-1: always)
    int node = 0;
    bool answersReset = true;
    std::vector<uint8_t> resetAnswer{0x60, 0x00, 0x48, 0x00, 0, 0, 0, 0};
    bool sendsReady = true;        // sends 'k' once the pipe listens
    int announcements = 1;         // 'k' frames the node sends before it sees the host's "k"
    int chatterFrames = 0;         // frames other than 'k' sent before 'k' (-1: without end)
    bool strayFrame = false;       // a frame of another identifier arrives before 'k'
    bool deafToHandshake = false;  // never takes the host's "k" and "M", and keeps announcing
    bool corruptEcho = false;
    // Results of the set-up calls, and of every read when readResult is not 1.
    int initCanResult = 1, txQueueResult = 1, rxQueueResult = 1, startCanResult = 1, readResult = 1;
    std::optional<uint32_t> failingTransmitId;  // transmits on this identifier give -6
    int refuseTransmits = 0;                    // transmits answered "not accepted yet" before each is taken
    long refuseCalls = 0;            // the first transmit calls of the run answered so (-1: all of them)
    os::TestClock* clock = nullptr;  // a read of the receive queue takes 1 ms of bus time, a transmit 1 us

    // What happened.
    std::vector<Frame> sent;
    std::vector<uint8_t> received;  // the record bytes the node took in, count bytes included
    int prepareCalls = 0;
    int openBoards = 0;
    bool ended = false;

    int prepareBoard(int type, int index) override {
        ++prepareCalls;
        if (!board || board->first != type || board->second != index || opensLeft == 0) return -1;
        if (opensLeft > 0) --opensLeft;
        ++openBoards;
        return 3;
    }
    int initCan(int, int, uint8_t, uint8_t, int) override { return initCanResult; }
    int configQueue(int, int, int kind, int, uint16_t* queue) override {
        *queue = static_cast<uint16_t>(kind + 1);
        return kind == 0 ? txQueueResult : rxQueueResult;
    }
    int startCan(int, int) override {
        if (listeningOnPipe_ && sendsReady && !readySent_) sendReady();
        return startCanResult;
    }
    int resetCan(int, int) override { return 1; }
    int assignRxFilter(int, uint16_t, int mode, uint32_t id, uint32_t) override {
        if (mode == 1 && id == 0x5C0u + static_cast<uint32_t>(node)) listeningOnPipe_ = true;
        return 1;
    }
    int readQueueObject(int, uint16_t, CanObject* object) override {
        if (clock) clock->advance(std::chrono::milliseconds(1));
        if (readResult != 1) return readResult;
        if (inbox_.empty()) {
            if (chatterFrames < 0 && listeningOnPipe_)
                push(0x5C0u + node, {'x'});
            else if (deafToHandshake && readySent_)
                push(0x5C0u + node, {'k'});
            else
                return 0;
        }
        const Frame f = inbox_.front();
        inbox_.pop_front();
        object->id = f.id;
        object->length = static_cast<uint8_t>(f.data.size());
        std::copy(f.data.begin(), f.data.end(), object->data);
        object->status = 0;
        return 1;
    }
    int transmit(int, uint16_t, uint32_t id, uint8_t length, const uint8_t* data) override {
        if (clock) clock->advance(std::chrono::microseconds(1));
        if (failingTransmitId == id) return kTransmitError;
        if (refuseCalls != 0) {
            if (refuseCalls > 0) --refuseCalls;
            return 0;
        }
        if (refused_ < refuseTransmits) {
            ++refused_;
            return 0;
        }
        refused_ = 0;
        Frame f{id, std::vector<uint8_t>(data, data + length)};
        sent.push_back(f);
        onFrame(f);
        return 1;
    }
    void closeBoard(int) override {}
    void releaseBoard(int) override { --openBoards; }

    // Frames the node sent to the host's pipe ('k', 'M', 'h', echoes) are not kept; sizes of the
    // data frames the host sent on the pipe are.
    std::vector<size_t> pipeFrameSizes() const {
        std::vector<size_t> sizes;
        for (const Frame& f : sent)
            if (f.id == 0x640u + node && handshakeDone(f)) sizes.push_back(f.data.size());
        return sizes;
    }

  private:
    bool handshakeDone(const Frame& f) const { return &f - sent.data() >= handshakeFrames_; }

    void push(uint32_t id, std::vector<uint8_t> data) { inbox_.push_back({id, std::move(data)}); }

    void sendReady() {
        if (strayFrame) push(0x5C0u + node + 1, {'k'});
        for (int i = 0; i < chatterFrames; ++i) push(0x5C0u + node, {'x'});
        for (int i = 0; chatterFrames >= 0 && i < announcements; ++i) push(0x5C0u + node, {'k'});
        readySent_ = true;
    }

    void onFrame(const Frame& f) {
        if (f.id == 0x600u + node) {
            if (answersReset) push(0x580u + node, resetAnswer);
            return;
        }
        if (f.id != 0x640u + node || deafToHandshake) return;
        if (stage_ == 0 && f.data == std::vector<uint8_t>{'k'}) {
            stage_ = 1;
            return;
        }
        if (stage_ == 1 && f.data == std::vector<uint8_t>{'M'}) {
            stage_ = 2;
            handshakeFrames_ = static_cast<long>(sent.size());
            push(0x5C0u + node, {'M'});
            push(0x5C0u + node, {'h'});
            return;
        }
        if (stage_ != 2) return;
        for (uint8_t b : f.data) takeByte(b);
    }

    void takeByte(uint8_t b) {
        const bool atRecordStart = recordLeft_ == 0;
        if (atRecordStart && b == 0x04) {  // the end byte closes the last block
            ended = true;
            sum_ = static_cast<uint8_t>(sum_ + b);
            if (++blockCount_ == 80) echo();
            echo();
            return;
        }
        received.push_back(b);
        recordLeft_ = atRecordStart ? b - 1 : recordLeft_ - 1;  // the checksum byte is not sent
        sum_ = static_cast<uint8_t>(sum_ + b);
        if (++blockCount_ == 80) echo();
    }

    void echo() {
        push(0x5C0u + node, {static_cast<uint8_t>(corruptEcho ? sum_ + 1 : sum_)});
        sum_ = 0;
        blockCount_ = 0;
    }

    std::deque<Frame> inbox_;
    bool listeningOnPipe_ = false;
    bool readySent_ = false;
    int stage_ = 0;
    long handshakeFrames_ = 0;
    int recordLeft_ = 0;
    int blockCount_ = 0;
    uint8_t sum_ = 0;
    int refused_ = 0;
};

}  // namespace canflash::testing
