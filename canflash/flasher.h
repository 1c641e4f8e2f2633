#pragma once
// TarvoFlash: loads an S-record firmware file into the CAN bootloader of one legacy board.
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "canflash/adapter.h"
#include "oslayer/time/clock.h"

namespace canflash {

inline constexpr const char* kVersion = "2.0.0";

enum Result : int {
    kUpdateDone = 0,
    kBoardNotFound = 1,
    kCantOpenFile = 2,
    kFileCorrupted = 3,
    kPipeSetupPhaseError = 4,
    kPrepareBoardFailed = 5,
    kInitCanFailed = 6,
    kConfigQueueTxFailed = 7,
    kConfigQueueRxFailed = 8,
    kStartCanFailed = 9,
    kReadQueObjFailed = 10,
    kResetSdoSendFailed = 11,
    kResetSdoReceiveFailed = 12,
    kResetSdoCheckFailed = 13,
    kSetRxFilterFailed = 14,
    kRecvTimeout = 15,
    kRecvError = 16,
    kSendError = 17,
    kEchoChecksumError = 18,
};

// The text of a result code 0..18 ("Update done!" ...); "" for any other value.
const char* resultText(int code);

inline constexpr int kMaxNode = 127;  // node numbers are 0..127

struct Options {
    bool reset = false;
    bool log = false;
    int64_t node = 0;  // as given; run() refuses a number outside 0..kMaxNode
    std::string path;
};

// Every argument, the program name included, is searched for the options anywhere inside it;
// the last argument is the firmware file.
Options parseOptions(const std::vector<std::string>& args);

struct FlasherIo {
    std::ostream& out;  // progress dots, version and "Press a key" lines
    std::ostream& err;  // diagnostics, with the log flag only
};

class Flasher {
  public:
    Flasher(Adapter& adapter, FlasherIo io, os::Clock& clock = os::Clock::system());

    // The whole run: board search, controller and queues, optional reset, pipe, transfer, close.
    int run(const Options& options);

    // Limits of our own on the adapter's behaviour, so that nothing waits without end.
    static constexpr std::chrono::seconds kMaxTransmitRefusal{1};  // a transmit the adapter keeps refusing
    static constexpr std::chrono::seconds kMaxBootloaderWait{60};  // frames other than 'k' restart the wait
    // The dots of the transfer stop here; the one after the final echo makes at most 100.
    static constexpr uint64_t kMaxTransferDots = 99;

  private:
    int runFlash(int node, const std::string& path, bool reset);
    int searchBoard();
    int openController();
    void closeBoard();
    int transmit(uint32_t id, const uint8_t* data, uint8_t length);
    int canReceive(uint8_t* buffer, int units);
    int receiveUntil(uint8_t* buffer, os::Clock::Steady::time_point deadline);
    int awaitHandshake();
    int setRxFilter(int offset);
    void listenOn(uint32_t id);
    int resetExchange();
    int pipeSetup();
    int pipeSend(const uint8_t* bytes, int n);
    int sendSRecordFile(const std::string& path);
    int sendRecords(std::istream& in, uint64_t fileSize);
    int sendRecord(const struct SRecord& record);
    void printProgress(uint64_t progressBytes, uint64_t fileSize);
    template <typename... Args>
    void diag(const char* format, Args... args);

    Adapter& adapter_;
    FlasherIo io_;
    os::Clock& clock_;
    bool log_ = false;
    int node_ = 0;
    int board_ = -1;
    int boardType_ = 0;
    int boardIndex_ = 0;
    uint16_t txQueue_ = 0;
    uint16_t rxQueue_ = 0;
    uint32_t expectedId_ = 0;
    int blockSize_ = 80;
    int pending_ = 0;
    uint8_t sum_ = 0;
    int dots_ = 0;
};

// Entry point of the program: options, run, result line. Returns the exit code.
int flasherMain(const std::vector<std::string>& args, Adapter& adapter, std::ostream& out, std::ostream& err,
                std::istream& in);

}  // namespace canflash
