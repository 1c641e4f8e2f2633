/*
 * Serves one client connection: Run reads a fixed-size command field, Execute picks the handler by
 * the command's first letters, and the handler reads its own payload and answers with single bytes
 * or, for a subscription, with status records. Its result tells Run whether to read on, so a
 * handler that continues after a refusal must first have read its payload to the last byte, or the
 * rest would be taken for the next command. The update, copy and date handlers work under the
 * shared command lock.
 */
#include "printing/ports/control_port.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <vector>

#include "frameworklib/log/zrf_log.h"
#include "oslayer/fs/atomic_file.h"
#include "oslayer/fs/paths.h"
#include "oslayer/net/le_bytes.h"
#include "oslayer/sync/waitable.h"
#include "printing/engine/print_engine.h"
#include "printing/ports/status_port.h"

namespace ripports {

namespace {

constexpr size_t kPiece = 64 * 1024;
constexpr std::chrono::milliseconds kSubscriptionPoll{250};

void Log(const char* text) {
    LogPrintf(GetLog(), LogSource(), "%s", text);
}

bool StartsWith(std::string_view command, std::string_view name) {
    return command.substr(0, name.size()) == name;
}

}  // namespace

// An empty result means refused: no zero byte in the field, an empty name, a path separator, a
// colon or two dots in a row. "a/b" and "x..y" are refused, "admins.dat" passes, so a name cannot
// lead out of the folder it is joined to.
std::string PlainFileName(std::span<const uint8_t, kFileNameSize> field) {
    const auto end = std::find(field.begin(), field.end(), uint8_t{0});
    if (end == field.end()) return {};
    const std::string name(field.begin(), end);
    if (name.empty() || name.find_first_of("/\\:") != std::string::npos ||
        name.find("..") != std::string::npos)
        return {};
    return name;
}

ControlSession::ControlSession(Stream& stream, ControlMachine& machine, std::mutex& commandLock,
                               const std::atomic<bool>& stopping, Options options)
    : stream_(stream),
      machine_(machine),
      lock_(commandLock),
      stopping_(stopping),
      options_(std::move(options)) {
    if (options_.updatePackage.empty()) options_.updatePackage = os::mapDrivePath(kUpdatePackage);
}

void ControlSession::Run() {
    while (!stopping_) {
        std::array<uint8_t, kCommandSize> field{};
        if (stream_.ReceiveExact(field) <= 0) break;
        const auto end = std::find(field.begin(), field.end(), uint8_t{0});
        if (Execute(std::string_view(reinterpret_cast<const char*>(field.data()),
                                     static_cast<size_t>(end - field.begin()))) == Next::kClose)
            break;
    }
    Log("ControlPort connection closed");
}

ControlSession::Next ControlSession::Reply(uint8_t value) {
    const uint8_t reply[] = {value};
    return stream_.SendAll(reply) == 1 ? Next::kContinue : Next::kClose;
}

ControlSession::Next ControlSession::Execute(std::string_view command) {
    if (StartsWith(command, "local")) {
        Log("NETW_ControlPortThread EnterLocalMode command received");
        return Reply(static_cast<uint8_t>(machine_.EnterLocalMode(true)));
    }
    if (StartsWith(command, "fw_update")) return Update();
    if (StartsWith(command, "copyfile")) return CopyFile();
    if (StartsWith(command, "set_date")) return SetDate();
    if (StartsWith(command, "xq_connect")) return Subscribe();
    return Reply(0);
}

bool ControlSession::ReceiveU32(uint32_t& value) {
    std::array<uint8_t, 4> bytes{};
    if (stream_.ReceiveExact(bytes) <= 0) return false;
    value = os::le::get<uint32_t>(bytes, 0);
    return true;
}

// Reads past an unwanted payload so that the next command starts at the right byte. A length of
// 150000 goes in pieces of 65536, 65536 and 18928; a length of 0 reads nothing.
bool ControlSession::Discard(uint32_t length) {
    std::vector<uint8_t> piece(std::min<size_t>(length, kPiece));
    while (length > 0) {
        const size_t n = std::min<size_t>(length, piece.size());
        if (stream_.ReceiveExact(std::span(piece).first(n)) <= 0) return false;
        length -= static_cast<uint32_t>(n);
    }
    return true;
}

// False means that receiving failed, and the file is then not committed. A failed commit gives
// true with `written` false: the whole payload has been read, so the session can still answer and
// go on.
bool ControlSession::ReceiveFile(const std::filesystem::path& path, uint32_t length, bool& written) {
    written = false;
    std::error_code ignored;
    std::filesystem::create_directories(path.parent_path(), ignored);
    os::AtomicFileWriter writer(path);
    std::vector<uint8_t> piece(std::min<size_t>(length, kPiece));
    while (length > 0) {
        const size_t n = std::min<size_t>(length, piece.size());
        if (stream_.ReceiveExact(std::span(piece).first(n)) <= 0) return false;
        writer.Write(std::span(piece).first(n));
        length -= static_cast<uint32_t>(n);
    }
    // Commit answers with a value that is false on success, hence the negation.
    written = !writer.Commit();
    if (!written) LogPrintf(GetLog(), LogSource(), "ControlPort cannot write %s", path.c_str());
    return true;
}

ControlSession::Next ControlSession::Update() {
    // Held until the handler returns, so other commands under this lock wait while the package
    // arrives.
    const std::lock_guard lock(lock_);
    uint32_t length = 0;
    if (!ReceiveU32(length)) return Next::kClose;
    // A package too large to be one is refused without reading it: the connection cannot go on.
    if (length > kUpdateLimit) {
        Reply(0);
        return Next::kClose;
    }
    if (machine_.JobState() != JOB_IDLE) {
        // The package is still read to its end, since the connection stays open after this
        // refusal.
        if (!Discard(length)) return Next::kClose;
        return Reply(0);
    }
    bool written = false;
    if (!ReceiveFile(options_.updatePackage, length, written)) return Next::kClose;
    // A job may have started while the package arrived: then it is not installed.
    if (!written || machine_.JobState() != JOB_IDLE) {
        std::error_code ignored;
        // The package is already in place by now, so it is taken away again.
        if (written) std::filesystem::remove(options_.updatePackage, ignored);
        return Reply(0);
    }
    // The answer goes first, as the exit is requested right after; if it cannot be sent, neither
    // call below is made.
    if (Reply(1) == Next::kClose) return Next::kClose;
    machine_.CommitFile(options_.updatePackage);
    machine_.RequestUpdateExit();
    return Next::kClose;
}

ControlSession::Next ControlSession::CopyFile() {
    // The 1 goes out before name and length are read. The closing byte is 0 whether the file was
    // written or refused; the log tells which.
    if (Reply(1) == Next::kClose) return Next::kClose;
    std::array<uint8_t, kFileNameSize> field{};
    uint32_t length = 0;
    if (stream_.ReceiveExact(field) <= 0 || !ReceiveU32(length)) return Next::kClose;
    const std::lock_guard lock(lock_);
    if (length > kCopyLimit) {
        // The payload is left unread, so the connection has to close.
        Reply(0);
        return Next::kClose;
    }
    const std::string name = PlainFileName(field);
    if (name.empty()) {
        LogPrintf(GetLog(), LogSource(), "ControlPort cmd: copyfile refused");
        if (!Discard(length)) return Next::kClose;
        return Reply(0);
    }
    const std::filesystem::path path = options_.workFolder / name;
    bool written = false;
    if (!ReceiveFile(path, length, written)) return Next::kClose;
    if (written) {
        machine_.CommitFile(path);
        if (name == "admins.dat") machine_.ReloadAccounts();
        LogPrintf(GetLog(), LogSource(), "ControlPort cmd: copyfile %s", name.c_str());
    }
    return Reply(0);
}

ControlSession::Next ControlSession::SetDate() {
    if (Reply(1) == Next::kClose) return Next::kClose;
    std::array<uint8_t, SystemTime::kSize> bytes{};
    if (stream_.ReceiveExact(bytes) <= 0) return Next::kClose;
    const std::lock_guard lock(lock_);
    // The system clock is the operating system's on this platform: the date is only recorded.
    const SystemTime t = SystemTime::Parse(bytes);
    LogPrintf(GetLog(), LogSource(), "ControlPort cmd: set_date=%02d/%02d/%d %02d:%02d:%02d (UTC)", t.day,
              t.month, t.year, t.hour, t.minute, t.second);
    return Reply(0);
}

ControlSession::Next ControlSession::Subscribe() {
    std::array<uint8_t, kCommandSize> version{};
    if (stream_.ReceiveExact(version) <= 0) return Next::kClose;
    const auto end = std::find(version.begin(), version.end(), uint8_t{0});
    machine_.AddVersion("Pellix", std::string("V").append(version.begin(), end));
    const std::shared_ptr<os::Semaphore> semaphore = machine_.StatusSemaphore();
    while (!stopping_) {
        const int64_t now = machine_.Now();
        const auto record = ConfigurationRecord(machine_.MachineStatus(), &now);
        if (stream_.SendAll(record) != static_cast<int>(record.size())) {
            // Puts a count back, so that the change which did not go out can still wake a later
            // wait on this semaphore.
            if (semaphore) semaphore->release();
            break;
        }
        // Without the companion unit enabled nothing announces a change: the record goes once.
        if (!semaphore) break;
        // Waits in steps of 250 ms so that a stop is noticed even when no status change comes.
        while (!stopping_ && !semaphore->wait(kSubscriptionPoll)) {
        }
    }
    // After a single record without a semaphore, this lets the session go on with further
    // commands.
    return Reply(0);
}

}  // namespace ripports
