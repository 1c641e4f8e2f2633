#include "canflash/flasher.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <istream>
#include <limits>
#include <ostream>

#include "canflash/srecord.h"

namespace canflash {

namespace {

constexpr int kBoardTypes[] = {98, 7, 10, 100, 0};
constexpr int kBoardIndexes = 10;
constexpr int kController = 0;
constexpr uint8_t kBusTiming0 = 0x03;  // 125 kbit/s
constexpr uint8_t kBusTiming1 = 0x1C;
constexpr int kQueueSize = 50;
constexpr int kMaxResetRetries = 5;
constexpr int kMaxDrainedObjects = 100000;  // a bus that never falls silent must not hold the start
constexpr auto kPollPause = std::chrono::microseconds(200);

constexpr uint32_t kSdoRequest = 0x600;
constexpr uint32_t kSdoAnswer = 0x580;
constexpr uint32_t kPipeFromNode = 0x5C0;
constexpr uint32_t kPipeToNode = 0x640;
constexpr uint8_t kResetRequest[8] = {0x2F, 0x00, 0x48, 0x00, 0x28, 0x00, 0x00, 0x00};
constexpr uint8_t kResetConfirmation[4] = {0x60, 0x00, 0x48, 0x00};
constexpr uint8_t kEndByte = 0x04;

constexpr const char* kResultTexts[] = {
    "Update done!",
    "Board not found",
    "Can't open file",
    "File corrupted",
    "Pipe Setup Phase error",
    "VCI_PrepareBoard failed",
    "VCI_InitCan failed",
    "VCI_ConfigQueue_Tx failed",
    "VCI_ConfigQueue_Rx failed",
    "VCI_StartCan failed",
    "VCI_ReadQueObj failed",
    "CAN Reset SDO failed (Send Phase)",
    "CAN Reset SDO failed (Receive Phase)",
    "CAN Reset SDO failed (Check Phase)",
    "CAN Set Rx Filter failed",
    "CAN Recv timeout",
    "CAN Recv error",
    "CAN Send error",
    "Echo/Checksum error",
};

uint8_t byteSum(const uint8_t* bytes, int n) {
    unsigned sum = 0;
    for (int i = 0; i < n; ++i) sum += bytes[i];
    return static_cast<uint8_t>(sum);
}

// Reads the node number from the fixed place the option's text gives it, when the option
// begins its argument: hexadecimal after "-node=0x", else decimal after "-node=". A number that
// cannot be read leaves the node as it was; one too large for any type stays out of range.
void readNode(const std::string& arg, int64_t& node) {
    const bool hex = arg.find("0x") != std::string::npos;
    const size_t at = hex ? 8 : 6;
    if (arg.size() <= at) return;
    const char* text = arg.c_str() + at;
    char* end = nullptr;
    errno = 0;
    const long long value =
        hex ? static_cast<long long>(std::strtoull(text, &end, 16)) : std::strtoll(text, &end, 10);
    if (end == text) return;
    node = errno == ERANGE ? std::numeric_limits<int64_t>::max() : value;
    if (hex && node < 0) node = std::numeric_limits<int64_t>::max();
}

bool regularFileSize(const std::string& path, uint64_t& size) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    size = static_cast<uint64_t>(st.st_size);
    return true;
}

// Checks every line up to and including the end record before the first byte goes to the board,
// so that a corrupted file never leaves a half-written firmware.
int checkRecords(std::istream& in) {
    SRecordReader reader(in);
    while (const auto record = reader.next())
        if (record->isEnd()) return 0;
    return kFileCorrupted;  // a line that is no record, or the lines ran out before an end record
}

// A regular file that opens and holds records up to an end record; its size.
int checkFile(const std::string& path, uint64_t& size) {
    if (!regularFileSize(path, size)) return kCantOpenFile;
    std::ifstream in(path, std::ios::binary);
    if (!in) return kCantOpenFile;
    return checkRecords(in);
}

bool holdsOption(const std::string& arg) {
    return arg.find("-reset") != std::string::npos || arg.find("-log") != std::string::npos ||
           arg.find("-node=") != std::string::npos;
}

bool isHelp(const std::string& arg) {
    return arg == "--help" || arg == "-help" || arg == "-h" || arg == "-?";
}

void printUsage(std::ostream& to) {
    to << "usage: TarvoFlash [-reset] [-log] -node=N firmware.s19\n"
          "Loads S-record firmware into the legacy CAN board at node N (0 to 127, or -node=0xNN) through\n"
          "its bootloader, on the bus of the hub that KOA_CAN_HUB names. -reset first restarts the board's\n"
          "application into the bootloader; -log writes the steps to standard error and waits for Enter\n"
          "at the end. The exit code is the result: 0 Update done!, 1 Board not found, 2 Can't open file\n"
          "(and a wrong command line), 3 File corrupted ... 18 Echo/Checksum error.\n";
}

// What the result means for the one who ran the program, beside the result's own text.
std::string hintFor(int rc, const Options& options) {
    switch (rc) {
        case kBoardNotFound:
            if (options.node < 0 || options.node > kMaxNode) return "";
            return std::getenv("KOA_CAN_HUB") == nullptr
                       ? " (no bus: KOA_CAN_HUB names no hub, so no board can answer)"
                       : " (no board answered on node " + std::to_string(options.node) + ")";
        case kCantOpenFile:
        case kFileCorrupted:
            return ": '" + options.path + "'";
        default:
            return "";
    }
}

}  // namespace

const char* resultText(int code) {
    return code >= 0 && code < static_cast<int>(std::size(kResultTexts)) ? kResultTexts[code] : "";
}

Options parseOptions(const std::vector<std::string>& args) {
    Options options;
    for (const std::string& arg : args) {
        if (arg.find("-reset") != std::string::npos) options.reset = true;
        if (arg.find("-log") != std::string::npos) options.log = true;
        if (arg.find("-node=") != std::string::npos) readNode(arg, options.node);
    }
    if (!args.empty()) options.path = args.back();
    return options;
}

Flasher::Flasher(Adapter& adapter, FlasherIo io, os::Clock& clock)
    : adapter_(adapter), io_(io), clock_(clock) {}

template <typename... Args>
void Flasher::diag(const char* format, Args... args) {
    if (!log_) return;
    char line[256];
    if constexpr (sizeof...(Args) == 0) {
        std::snprintf(line, sizeof line, "%s", format);
    } else {
        std::snprintf(line, sizeof line, format, args...);
    }
    io_.err << line;
}

int Flasher::run(const Options& options) {
    log_ = options.log;
    if (options.node < 0 || options.node > kMaxNode) {
        // Shown without the log flag too: a node outside 0..127 is a wrong command line, and no
        // board can answer on it.
        io_.err << "Invalid node number " << options.node << " (0 to " << kMaxNode << ")\n";
        return kBoardNotFound;
    }
    // The file before the bus: a file that cannot be flashed ends the run at once, whatever the board does.
    uint64_t size = 0;
    if (const int rc = checkFile(options.path, size)) return rc;
    return runFlash(static_cast<int>(options.node), options.path, options.reset);
}

int Flasher::runFlash(int node, const std::string& path, bool reset) {
    node_ = node;
    if (const int rc = searchBoard()) return rc;
    for (int retries = 0;; ++retries) {
        if (const int rc = openController()) {
            closeBoard();
            return rc;
        }
        if (!reset) break;
        const int rc = resetExchange();
        if (rc == 0) break;
        closeBoard();
        if (retries >= kMaxResetRetries) return rc;
        const int handle = adapter_.prepareBoard(boardType_, boardIndex_);
        if (handle < 0) {
            diag("VCI2_PrepareBoard failed (index=%d handle=%d)\n", boardIndex_, handle);
            return kPrepareBoardFailed;
        }
        board_ = handle;
    }
    int rc = pipeSetup();
    if (rc == 0) rc = sendSRecordFile(path);
    closeBoard();
    return rc;
}

int Flasher::searchBoard() {
    for (const int type : kBoardTypes) {
        for (int index = 0; index < kBoardIndexes; ++index) {
            diag("Trying board type %d index %d\n", type, index);
            const int handle = adapter_.prepareBoard(type, index);
            if (handle >= 0) {
                board_ = handle;
                boardType_ = type;
                boardIndex_ = index;
                return 0;
            }
        }
    }
    return kBoardNotFound;
}

int Flasher::openController() {
    if (const int rc = adapter_.initCan(board_, kController, kBusTiming0, kBusTiming1, 0); rc != 1) {
        diag("VCI_InitCan error code %d\n", rc);
        return kInitCanFailed;
    }
    if (const int rc = adapter_.configQueue(board_, kController, 0, kQueueSize, &txQueue_); rc != 1) {
        diag("VCI_ConfigQueue(TX) error code %d\n", rc);
        return kConfigQueueTxFailed;
    }
    if (const int rc = adapter_.configQueue(board_, kController, 1, kQueueSize, &rxQueue_); rc != 1) {
        diag("VCI_ConfigQueue(RX) error code %d\n", rc);
        return kConfigQueueRxFailed;
    }
    if (const int rc = adapter_.startCan(board_, kController); rc != 1) {
        diag("VCI_StartCan error code %d\n", rc);
        return kStartCanFailed;
    }
    CanObject object;
    for (int drained = 0; drained < kMaxDrainedObjects; ++drained) {
        const int rc = adapter_.readQueueObject(board_, rxQueue_, &object);
        if (rc == 0) break;
        if (rc < 0) {
            diag("VCI_ReadQueObj error code %d\n", rc);
            return kReadQueObjFailed;
        }
    }
    return 0;
}

void Flasher::closeBoard() {
    if (board_ < 0) return;
    adapter_.resetCan(board_, kController);
    adapter_.closeBoard(board_);
    adapter_.releaseBoard(board_);
    board_ = -1;
}

// 0 when the adapter took the frame, kTransmitError when it reported an error or kept refusing
// it for longer than kMaxTransmitRefusal.
int Flasher::transmit(uint32_t id, const uint8_t* data, uint8_t length) {
    const auto start = clock_.now();
    for (;;) {
        const int rc = adapter_.transmit(board_, txQueue_, id, length, data);
        if (rc == kTransmitError) return kTransmitError;
        if (rc != 0) return 0;
        if (clock_.now() - start > kMaxTransmitRefusal) {
            diag("VCI_TransmitObj not accepted\n");
            return kTransmitError;
        }
    }
}

int Flasher::canReceive(uint8_t* buffer, int units) {
    return receiveUntil(buffer, clock_.now() + std::chrono::milliseconds(100) * units);
}

// Waits until the deadline for a frame on the expected identifier. The buffer's first byte is
// cleared first, so that an empty frame never matches with a stale byte.
int Flasher::receiveUntil(uint8_t* buffer, os::Clock::Steady::time_point deadline) {
    std::memset(buffer, 0, 8);
    while (clock_.now() <= deadline) {
        CanObject object;
        const int rc = adapter_.readQueueObject(board_, rxQueue_, &object);
        if (rc == 0) {
            clock_.sleepFor(kPollPause);
            continue;
        }
        if (rc < 0) {
            diag("VCI_ReadQueObj error code %d\n", rc);
            return kRecvError;
        }
        if (object.status == kQueueOverrun) {
            diag("VCI_ReadQueObj Queue Overrun\n");
            return kRecvError;
        }
        if (object.id != expectedId_) {
            diag("VCI_ReadQueObj Unexpected ID\n");
            return kRecvError;
        }
        if (object.length & kRemoteRequestBit) {
            diag("VCI_ReadQueObj Unexpected RTR\n");
            return kRecvError;
        }
        const int length = std::min(object.length & 0x0F, 8);
        if (length == 0) continue;  // carries no byte to check; keep waiting
        std::memcpy(buffer, object.data, static_cast<size_t>(length));
        return 0;
    }
    diag("CAN_Recv timeout\n");
    return kRecvTimeout;
}

void Flasher::listenOn(uint32_t id) {
    expectedId_ = id;
    if (adapter_.resetCan(board_, kController) != 1) return;
    adapter_.assignRxFilter(board_, rxQueue_, 0, 0xFFFF, 0);
    if (adapter_.assignRxFilter(board_, rxQueue_, 1, expectedId_, 0xFFFFFFFF) == 1)
        adapter_.startCan(board_, kController);
}

int Flasher::setRxFilter(int offset) {
    expectedId_ = static_cast<uint32_t>(node_ + offset);
    if (adapter_.resetCan(board_, kController) != 1) return kSetRxFilterFailed;
    adapter_.assignRxFilter(board_, rxQueue_, 0, 0xFFFF, 0);
    if (adapter_.assignRxFilter(board_, rxQueue_, 1, expectedId_, 0xFFFFFFFF) != 1) return kSetRxFilterFailed;
    return adapter_.startCan(board_, kController) == 1 ? 0 : kSetRxFilterFailed;
}

int Flasher::resetExchange() {
    setRxFilter(static_cast<int>(kSdoAnswer));  // the identifier check of canReceive is what counts
    if (transmit(kSdoRequest + static_cast<uint32_t>(node_), kResetRequest, 8) != 0)
        return kResetSdoSendFailed;
    uint8_t answer[8];
    if (canReceive(answer, 30) != 0) return kResetSdoReceiveFailed;
    return std::memcmp(answer, kResetConfirmation, 4) == 0 ? 0 : kResetSdoCheckFailed;
}

int Flasher::pipeSetup() {
    listenOn(kPipeFromNode + static_cast<uint32_t>(node_));
    uint8_t frame[8];
    const auto start = clock_.now();
    for (;;) {
        if (const int rc = canReceive(frame, 100)) return rc;
        if (frame[0] == 'k') break;
        if (clock_.now() - start > kMaxBootloaderWait) {
            diag("CAN_Recv timeout\n");
            return kRecvTimeout;
        }
    }
    blockSize_ = 80;
    pending_ = 0;
    sum_ = 0;
    const uint32_t out = kPipeToNode + static_cast<uint32_t>(node_);
    const uint8_t k = 'k', m = 'M';
    if (transmit(out, &k, 1) != 0 || transmit(out, &m, 1) != 0) return kSendError;
    return awaitHandshake();
}

// 'M' within 2 s, then 'h' within 20 s. The board repeats 'k' until our "k" reaches it, so one or
// more of them may still arrive before its 'M'.
int Flasher::awaitHandshake() {
    uint8_t frame[8];
    const auto deadline = clock_.now() + std::chrono::seconds(2);
    do {
        if (receiveUntil(frame, deadline) != 0) return kBoardNotFound;
    } while (frame[0] == 'k');
    if (frame[0] != 'M') return kBoardNotFound;
    if (canReceive(frame, 200) != 0 || frame[0] != 'h') return kBoardNotFound;
    return 0;
}

int Flasher::pipeSend(const uint8_t* bytes, int n) {
    const uint32_t out = kPipeToNode + static_cast<uint32_t>(node_);
    if (pending_ + n < blockSize_) {
        sum_ = static_cast<uint8_t>(sum_ + byteSum(bytes, n));
        pending_ += n;
        return transmit(out, bytes, static_cast<uint8_t>(n)) == 0 ? 0 : kSendError;
    }
    const int first = blockSize_ - pending_;
    sum_ = static_cast<uint8_t>(sum_ + byteSum(bytes, first));
    if (transmit(out, bytes, static_cast<uint8_t>(first)) != 0) return kSendError;
    uint8_t echo[8];
    if (canReceive(echo, 20) != 0 || echo[0] != sum_) return kEchoChecksumError;
    sum_ = 0;
    pending_ = 0;
    const int rest = n - first;
    if (rest <= 0) return 0;
    sum_ = byteSum(bytes + first, rest);
    pending_ = rest;
    return transmit(out, bytes + first, static_cast<uint8_t>(rest)) == 0 ? 0 : kSendError;
}

int Flasher::sendRecord(const SRecord& record) {
    if (const int rc = pipeSend(&record.count, 1)) return rc;
    const auto& bytes = record.payload;
    for (size_t at = 0; at < bytes.size(); at += 8) {
        const int chunk = static_cast<int>(std::min<size_t>(8, bytes.size() - at));
        if (const int rc = pipeSend(bytes.data() + at, chunk)) return rc;
    }
    return 0;
}

void Flasher::printProgress(uint64_t progressBytes, uint64_t fileSize) {
    const uint64_t percent = fileSize ? progressBytes * 100 / fileSize : 100;
    const uint64_t due = std::min(percent, kMaxTransferDots);
    bool printed = false;
    while (static_cast<uint64_t>(dots_) < due) {
        io_.out << '.';
        ++dots_;
        printed = true;
    }
    if (printed) io_.out.flush();
}

int Flasher::sendSRecordFile(const std::string& path) {
    uint64_t fileSize = 0;
    if (const int rc = checkFile(path, fileSize)) return rc;  // again: it may have changed meanwhile
    std::ifstream in(path, std::ios::binary);
    if (!in) return kCantOpenFile;
    if (const int rc = sendRecords(in, fileSize)) return rc;
    io_.out << '.';
    io_.out.flush();
    if (log_) io_.err << '\n';
    return kUpdateDone;
}

// The records up to the end record, the end byte and the final echo. The progress follows the
// lines of the sent records as they stand in the file, line ends included.
int Flasher::sendRecords(std::istream& in, uint64_t fileSize) {
    sum_ = 0;
    pending_ = 0;
    dots_ = 0;
    uint64_t progress = 0;
    SRecordReader reader(in);
    for (;;) {
        const auto record = reader.next();
        if (!record) return kFileCorrupted;  // the file changed since it was checked
        if (record->isSent()) {
            if (const int rc = sendRecord(*record)) return rc;
            progress += reader.lineBytes();
            printProgress(progress, fileSize);
        }
        if (record->isEnd()) break;
    }
    if (const int rc = pipeSend(&kEndByte, 1)) return rc;
    uint8_t echo[8];
    if (canReceive(echo, 20) != 0 || echo[0] != sum_) return kEchoChecksumError;
    return 0;
}

int flasherMain(const std::vector<std::string>& args, Adapter& adapter, std::ostream& out, std::ostream& err,
                std::istream& in) {
    if (std::any_of(args.begin(), args.end(), isHelp)) {
        printUsage(out);
        return 0;
    }
    if (args.size() < 2) {  // no file to flash
        printUsage(err);
        return kCantOpenFile;
    }
    // The options begin with one dash: an argument with two is a mistake, refused like a missing file.
    for (size_t k = 1; k < args.size(); ++k) {
        if (!args[k].starts_with("--")) continue;
        err << "TarvoFlash: unknown option '" << args[k] << "'\n";
        printUsage(err);
        return kCantOpenFile;
    }
    // The options are found anywhere in an argument; one before the file that holds none is ignored.
    for (size_t k = 1; k + 1 < args.size(); ++k)
        if (!holdsOption(args[k])) err << "TarvoFlash: no option matches '" << args[k] << "': ignored\n";
    const Options options = parseOptions(args);
    if (options.log) out << "TarvoFlash Version: " << kVersion << "\n";
    Flasher flasher(adapter, FlasherIo{out, err});
    const int rc = flasher.run(options);
    if (options.log) {
        err << "Error code " << rc << ": " << resultText(rc) << hintFor(rc, options) << "\n";
        out << "Press Enter to exit.";
        out.flush();
        in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    } else if (rc != kUpdateDone) {
        err << "TarvoFlash: " << resultText(rc) << hintFor(rc, options) << "\n";
    }
    return rc;
}

}  // namespace canflash
