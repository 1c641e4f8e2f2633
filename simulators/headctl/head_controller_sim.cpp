/*
 * Plays the board's side of a print-head controller over TCP: a command port with fixed frames, a
 * log port it only writes to, and a data port for each of eight heads. Accept threads hand each
 * command or data connection to a thread of its own. A job-format command fixes how many bytes the
 * data threads expect, loaded swathes are counted as pending, and a pass-start command fires one
 * per head and acknowledges it on that head's data connection. Connections and recorded traffic
 * are shared under mutex_, and changed_ wakes the waiting callers. Start opens the ports and
 * threads; Stop shuts the connections down and joins the threads before the listeners go.
 */
#include "simulators/headctl/head_controller_sim.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <utility>

#include "oslayer/fs/shared_section.h"
#include "oslayer/net/endpoint.h"
#include "oslayer/net/le_bytes.h"
#include "oslayer/time/clock.h"

namespace sim {

namespace {

constexpr uint16_t kCommandPort = 50000;
// Head h listens on kDataPort + h, so the eight heads take 50001 to 50008.
constexpr uint16_t kDataPort = 50001;
constexpr uint16_t kLogPort = 50100;
// Boards sharing the local host are kept apart by this step: board 3 has its command port at 50000
// + 2 * 1000 = 52000.
constexpr int kPortStep = 1000;
// Bounds how long an accept thread takes to notice that running_ was cleared.
constexpr auto kAcceptSlice = std::chrono::milliseconds(50);
// Applies to the body that must follow a header or command already received; waiting for the next
// header or command has no such bound.
constexpr auto kBlockWait = std::chrono::seconds(10);
constexpr size_t kMaxWaveform = 4096;
constexpr size_t kMaxPackage = 64u << 20;
// One code word and seven argument words: 4 + 7 * 4 = 32 bytes.
constexpr size_t kFrameSize = 32;
constexpr size_t kLogRecordSize = 128;
// Eight heads of 48 bytes each.
constexpr size_t kDropBlockSize = 384;
constexpr size_t kSectionNameSize = 32;
constexpr int32_t kReportTemperatures = 4;

// Acknowledge bytes of the data connections.
constexpr uint8_t kAckLoaded = 1;
constexpr uint8_t kAckTriggered = 2;
constexpr uint8_t kAckSectionTaken = 4;

// Command codes as the board knows them.
enum : int32_t {
    kVersion = 0,
    kBootState = 1,
    kHeadState = 3,
    kReadValue8 = 8,
    kReadValue11 = 11,
    kHeaterTarget = 12,
    kJobFormat = 5,
    kArm = 13,
    kWaveform = 18,
    kBoardVersions = 21,
    kPackage = 25,
    kReadVoltages = 26,
    kStatus = 29,
    kDropCounters = 31,
    kPassStart = 32,
    kFeatureMask = 35,
    kUpdateProgress = 40,
    kSerial = 45,
    kSpitting = 46,
};

// Most replies are one little-endian word: 2500 (0x09C4) goes out as C4 09 00 00.
std::vector<uint8_t> Word(int32_t value) {
    std::vector<uint8_t> out(4);
    os::le::put<int32_t>(out, 0, value);
    return out;
}

// A request as the journal keeps it: its code and its seven argument words, in decimal.
std::string JournalLine(const ReceivedCommand& command) {
    std::string line = std::to_string(command.code);
    for (const int32_t argument : command.arguments) line += " " + std::to_string(argument);
    return line;
}

// True only when the whole span was filled. A closed connection, an error and an expired wait all
// give false, and the callers end the connection's thread or close it.
bool ReadAll(os::net::TcpStream& stream, std::span<uint8_t> bytes,
             std::optional<std::chrono::milliseconds> wait) {
    return stream.readExact(bytes, os::Clock::system(), wait).ok();
}

}  // namespace

// The head number matters for kData only; the command and log listeners carry 0.
struct HeadControllerSim::Listener {
    enum Kind { kCommand, kLog, kData } kind;
    int head = 0;
    os::net::TcpListener socket;
};

// The version lives outside options_ because SetVersion and a received package change it while the
// board runs.
HeadControllerSim::HeadControllerSim(HeadControllerOptions options)
    : options_(options), version_(options.version), status_(options.status) {}

HeadControllerSim::~HeadControllerSim() {
    Stop();
}

// A simulated board is told apart by its port and ignores the interface; a physical one keeps the
// port and carries board number and interface in its address. Both results pass through
// mapEndpoint, so callers get the endpoint to bind, not the designed one.
HeadControllerSim::Endpoint HeadControllerSim::EndpointOf(int interface, uint16_t port) const {
    if (!options_.physical) {
        const os::net::Endpoint e = os::net::mapEndpoint(
            "127.0.0.1", static_cast<uint16_t>(port + (options_.number - 1) * kPortStep));
        return {e.host, e.port};
    }
    const std::string board = "1." + std::to_string(options_.number) + "." + std::to_string(interface) + ".1";
    const os::net::Endpoint e = os::net::mapEndpoint(board, port);
    return {e.host, e.port};
}

bool HeadControllerSim::Start(std::string& error) {
    const auto listen = [&](Listener::Kind kind, int head, int interface, uint16_t port) {
        // The port before mapEndpoint is applied; portOffsetError judges this one, and a non-empty
        // text from it ends Start.
        const auto designed =
            static_cast<uint16_t>(options_.physical ? port : port + (options_.number - 1) * kPortStep);
        error = os::net::portOffsetError({{designed, "head controller"}});
        if (!error.empty()) return false;
        const Endpoint at = EndpointOf(interface, port);
        int e = 0;
        auto l = std::make_unique<Listener>(
            Listener{kind, head, os::net::TcpListener::listen(at.host, at.port, &e)});
        if (!l->socket.valid()) {
            error = at.host + ":" + std::to_string(at.port) + ": " + std::strerror(e);
            return false;
        }
        listeners_.push_back(std::move(l));
        return true;
    };
    bool ok = listen(Listener::kCommand, 0, 1, kCommandPort) && listen(Listener::kLog, 0, 1, kLogPort);
    // Even heads sit on interface 1 and odd heads on interface 2. The first port that fails stops
    // the loop, with its message left in error.
    for (int h = 0; ok && h < 8; ++h)
        ok = listen(Listener::kData, h, h % 2 + 1, static_cast<uint16_t>(kDataPort + h));
    if (!ok) {
        // A failed start leaves no port open, so Start can be tried again.
        listeners_.clear();
        return false;
    }
    // Must come before the threads are created: an accept loop that finds running_ false returns
    // at once.
    running_.store(true);
    {
        std::lock_guard lock(mutex_);
        Journal("pid " + std::to_string(getpid()) + options_.startOptions);
    }
    std::lock_guard lock(threadsMutex_);
    // The raw pointer stays valid because the listeners are held by unique_ptr and Stop clears
    // them only after joining these threads.
    for (auto& l : listeners_) threads_.emplace_back([this, listener = l.get()] { AcceptLoop(*listener); });
    if (options_.temperatureReports.count() > 0) threads_.emplace_back([this] { ReportTemperatures(); });
    return true;
}

void HeadControllerSim::Stop() {
    {
        // The flag changes under the mutex that ReportTemperatures waits with. Otherwise the
        // notification could fall between its test of running_ and its sleep, and Stop would wait
        // out a whole report period.
        std::lock_guard lock(stopMutex_);
        running_.store(false);
    }
    stopped_.notify_all();
    DropConnections();
    // An accept thread may still add a connection thread while it is being joined, so the list is
    // taken again until it comes back empty. Joining happens outside threadsMutex_, which that
    // accept thread needs to finish.
    for (;;) {
        std::vector<std::thread> threads;
        {
            std::lock_guard lock(threadsMutex_);
            threads.swap(threads_);
        }
        if (threads.empty()) break;
        for (auto& t : threads) t.join();
    }
    listeners_.clear();
}

void HeadControllerSim::ReportTemperatures() {
    std::unique_lock lock(stopMutex_);
    // A timeout returns false and runs the body, giving one heating step and one report per
    // period; a stop returns true and ends the loop without another report.
    while (!stopped_.wait_for(lock, options_.temperatureReports, [this] { return !running_.load(); })) {
        // The report may block on the socket, and Stop needs this mutex before it can reach the
        // shutdown that ends such a write.
        lock.unlock();
        SendReport(kReportTemperatures, heaters_.Step());
        lock.lock();
    }
}

// Takes effect at the next Step. A head outside the array throws from at().
void HeadHeaters::SetTarget(int head, int32_t target) {
    std::lock_guard lock(mutex_);
    target_.at(static_cast<size_t>(head)) = target;
}

std::array<int32_t, 8> HeadHeaters::Step() {
    std::lock_guard lock(mutex_);
    for (size_t h = 0; h < temperature_.size(); ++h) {
        // A target of zero or less means heater off, so the head drifts back to room temperature.
        const int32_t goal = target_[h] > 0 ? target_[h] : kRoom;
        // The change is limited in both directions, and the last step is just the remaining
        // difference, so a head lands on its goal without overshooting.
        temperature_[h] += std::clamp(goal - temperature_[h], -kHeatingStep, kHeatingStep);
    }
    return temperature_;
}

std::array<int32_t, 8> HeadHeaters::Temperatures() const {
    std::lock_guard lock(mutex_);
    return temperature_;
}

// The file is opened and closed for each line, so a line is out of the stream's buffer when this
// returns. ServeCommands and Start call this with mutex_ held, so nothing under journalMutex_ may
// take mutex_.
void HeadControllerSim::Journal(const std::string& line) {
    if (options_.journal.empty()) return;
    std::lock_guard lock(journalMutex_);
    std::ofstream(options_.journal, std::ios::app) << line << '\n';
}

// The index is the count of swathes the head received before this one, so with savedSwathes 2 the
// swathes 0 and 1 are written and later ones skipped.
void HeadControllerSim::SaveSwathe(int head, size_t index, const std::vector<uint8_t>& data) const {
    if (options_.swatheFiles.empty() || index >= options_.savedSwathes) return;
    const std::string name = options_.swatheFiles + "-" + std::to_string(head) + "-" + std::to_string(index);
    {
        std::ofstream out(name + ".part", std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
        if (!out) return;
    }
    // The inner block has closed the stream by now. Whoever watches for the final name therefore
    // never sees a file still being written.
    std::rename((name + ".part").c_str(), name.c_str());
}

// Shutting a socket down wakes the thread reading from it, which then leaves its loop. That thread
// holds its own shared_ptr, so clearing the member here does not destroy the stream under it.
void HeadControllerSim::DropConnections() {
    std::lock_guard lock(mutex_);
    for (auto* s : {&command_, &log_})
        if (*s) std::exchange(*s, nullptr)->shutdown();
    for (auto& s : dataStreams_)
        if (s) std::exchange(s, nullptr)->shutdown();
}

void HeadControllerSim::AcceptLoop(Listener& listener) {
    while (running_.load()) {
        os::net::TcpStream accepted = listener.socket.accept(kAcceptSlice);
        if (!accepted.valid()) continue;
        auto stream = std::make_shared<os::net::TcpStream>(std::move(accepted));
        std::lock_guard lock(mutex_);
        // Stop may have run DropConnections between the accept and this lock. A stream registered
        // after that would be shut down by nobody, and joining its thread would hang.
        if (!running_.load()) {
            stream->shutdown();
            return;
        }
        switch (listener.kind) {
            case Listener::kCommand: {
                // The board holds one command connection; a newer one ends the older, whose thread
                // then fails its read and returns.
                if (command_) command_->shutdown();
                command_ = stream;
                // The lock order is mutex_ first, then threadsMutex_; code holding threadsMutex_
                // must not take mutex_.
                std::lock_guard threads(threadsMutex_);
                threads_.emplace_back([this, stream] { ServeCommands(stream); });
                break;
            }
            case Listener::kLog:
                // No thread serves the log connection, since the board only writes to it.
                if (log_) log_->shutdown();
                log_ = stream;
                break;
            case Listener::kData: {
                auto& slot = dataStreams_[static_cast<size_t>(listener.head)];
                if (slot) slot->shutdown();
                slot = stream;
                ++dataAccepted_[static_cast<size_t>(listener.head)];
                std::lock_guard threads(threadsMutex_);
                threads_.emplace_back([this, stream, head = listener.head] { ServeData(head, stream); });
                break;
            }
        }
        changed_.notify_all();
    }
}

// Each swathe is a 4-byte header followed by a body whose length is not on the wire but comes from
// the current job format. A body that does not arrive whole ends the connection, and the swathe is
// not recorded.
void HeadControllerSim::ServeData(int head, std::shared_ptr<os::net::TcpStream> stream) {
    for (;;) {
        std::array<uint8_t, 4> header{};
        if (!ReadAll(*stream, header, std::nullopt)) return;
        ReceivedSwathe swathe;
        swathe.header = os::le::get<uint32_t>(header, 0);
        {
            std::lock_guard lock(mutex_);
            auto& raw = data_[static_cast<size_t>(head)];
            raw.insert(raw.end(), header.begin(), header.end());
        }
        if (!ReceiveSwathe(head, *stream, swathe)) return;
        // Saved and journalled before the swathe is published, so a caller released by
        // WaitForSwathes finds both already done.
        SaveSwathe(head, Swathes(head).size(), swathe.data);
        Journal("swathe " + std::to_string(head));
        // Read now because the swathe is moved away below.
        const bool shared = !swathe.section.empty();
        {
            std::lock_guard lock(mutex_);
            swathes_[static_cast<size_t>(head)].push_back(std::move(swathe));
            // Counted before the acknowledge goes out: the host may answer that with a pass start
            // at once, and TriggerPass would otherwise find nothing to fire.
            ++loadedPending_[static_cast<size_t>(head)];
            changed_.notify_all();
        }
        if (shared && !sectionsUnacknowledged_.load()) SendAcknowledge(head, kAckSectionTaken);
        SendAcknowledge(head, kAckLoaded);
    }
}

bool HeadControllerSim::ReceiveSwathe(int head, os::net::TcpStream& stream, ReceivedSwathe& swathe) {
    // With shared sections the body is a fixed-size section name, otherwise the pixels themselves.
    // A length of 0, as with no job format and no lead, means the header alone makes the swathe.
    std::vector<uint8_t> bytes(SharedSections() ? kSectionNameSize : SwatheLength());
    if (!bytes.empty() && !ReadAll(stream, bytes, kBlockWait)) return false;
    {
        std::lock_guard lock(mutex_);
        auto& raw = data_[static_cast<size_t>(head)];
        raw.insert(raw.end(), bytes.begin(), bytes.end());
    }
    if (!SharedSections()) {
        swathe.data = std::move(bytes);
        return true;
    }
    // A name filling all 32 bytes has no terminating zero, hence the bounded length.
    swathe.section.assign(reinterpret_cast<const char*>(bytes.data()),
                          strnlen(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    os::SharedSection::Failure failure;
    // The contents are copied, so the swathe does not depend on the section staying open. A
    // section that cannot be opened leaves sectionFound false and the data empty, yet the swathe
    // still counts as loaded.
    if (const auto section = os::SharedSection::Open(swathe.section, failure)) {
        swathe.sectionFound = true;
        swathe.data.assign(section->View().begin(), section->View().end());
    }
    return true;
}

// Bytes per nozzle are the image plus a lead that exists only with a positive head offset. For
// width 1000, 8 bits, resolution 1200, offset 72 and 100 nozzles, the lead is (144 + 1056) * 1200
// / 2400 = 600, the image 8000 / 8 = 1000, and the swathe 100 * 1600 = 160000 bytes. Negative
// inputs count as 0.
size_t HeadControllerSim::SwatheLength() const {
    const int64_t bits = static_cast<int64_t>(std::max(jobWidth_.load(), 0)) * std::max(jobBits_.load(), 0);
    const int64_t lead = options_.headOffset > 0 ? (int64_t{options_.headOffset} * 2 + 1056) *
                                                       std::max(jobResolution_.load(), 0) / 2400
                                                 : 0;
    return static_cast<size_t>(std::max(options_.swatheNozzles, 0) * (lead + bits / 8));
}

// Only a board on the local host can open the host's sections, and only jobs of 2 bits use them.
bool HeadControllerSim::SharedSections() const {
    return !options_.physical && jobBits_.load() == 2;
}

// Fires one loaded swathe per head. A head with none pending stays silent, and a head with two
// keeps the second for the next pass.
void HeadControllerSim::TriggerPass() {
    std::array<bool, 8> fire{};
    {
        std::lock_guard lock(mutex_);
        for (size_t h = 0; h < fire.size(); ++h) {
            if (loadedPending_[h] == 0) continue;
            --loadedPending_[h];
            ++triggered_[h];
            fire[h] = true;
        }
        changed_.notify_all();
    }
    // Sent after mutex_ is released, because SendAcknowledge takes it again.
    for (size_t h = 0; h < fire.size(); ++h)
        if (fire[h]) SendAcknowledge(static_cast<int>(h), kAckTriggered);
}

void HeadControllerSim::ServeCommands(std::shared_ptr<os::net::TcpStream> stream) {
    std::array<uint8_t, kFrameSize> frame{};
    while (ReadAll(*stream, frame, std::nullopt)) {
        ReceivedCommand command;
        command.frame = frame;
        command.code = os::le::get<int32_t>(frame, 0);
        for (size_t i = 0; i < command.arguments.size(); ++i)
            command.arguments[i] = os::le::get<int32_t>(frame, 4 + 4 * i);
        bool close = false;
        // Answered before it is recorded, since Answer also reads the block that follows some
        // commands into the command. A caller released by WaitForCommand thus sees the effect in
        // place, though the reply may still be on its way.
        std::vector<uint8_t> answer = Answer(command, *stream, close);
        {
            std::lock_guard lock(mutex_);
            commands_.push_back(command);
            Journal(JournalLine(command));
            changed_.notify_all();
        }
        // A pass start gets no reply on this connection, only acknowledges on the data ones. For
        // the rest, answerSizeError_ bends the length: -1 cuts a word to 3 bytes, +2 pads it with
        // two zeros.
        if (command.code != kPassStart && !silent_.load()) {
            answer.resize(static_cast<size_t>(
                std::max<int>(0, static_cast<int>(answer.size()) + answerSizeError_.load())));
            if (!answer.empty() && !stream->writeAll(answer).ok()) return;
        }
        // Runs after recording, so the pass start is already in Commands() when its acknowledges
        // arrive; silent_ does not hold it back.
        if (command.code == kPassStart) TriggerPass();
        // The reply is written first, so the host gets it before the connection ends.
        if (close) {
            Restart(stream);
            return;
        }
    }
}

std::vector<uint8_t> HeadControllerSim::Answer(ReceivedCommand& command, os::net::TcpStream& stream,
                                               bool& close) {
    const auto& a = command.arguments;
    // Clamped so that it can index the per-head arrays and shift the mask: 9 becomes 7, -1 becomes
    // 0.
    const int head = std::clamp(a[0], 0, 7);
    const bool present = (options_.headsPresent >> head) & 1;
    switch (command.code) {
        case kVersion:
            return Word(version_.load());
        case kBootState:
            return Word(bootState_.load());
        case kHeadState:
            return Word(present ? 2 : -1);
        case kReadValue8:
            return Word(0);
        case kReadValue11:
            return Word(2500);
        case kHeaterTarget:
            // A target outside what a head heater can reach (0 to 100 degrees) is refused.
            if (a[0] < 0 || a[0] > 7 || a[1] < 0 || a[1] > 10000) return Word(0);
            // The check above used the raw head number, so a target for head 9 is refused instead
            // of landing on head 7.
            heaters_.SetTarget(head, a[1]);
            return Word(1);
        case kJobFormat:
            // These three decide the length of the next swathe body, so the host must have this
            // reply before it sends data in the new format.
            jobWidth_.store(a[1]);
            jobBits_.store(a[2]);
            jobResolution_.store(std::clamp(a[3], 0, 2400));  // bounds the swathe size it expects
            return Word(1);
        case kArm: {
            std::lock_guard lock(mutex_);
            // Swathes loaded before arming are forgotten as far as firing goes; they stay in the
            // recorded list.
            loadedPending_ = {};
            return Word(options_.swatheMemory);
        }
        case kBoardVersions:
            return Word(options_.boardVersions);
        case kStatus:
            return Word(status_.load());
        case kFeatureMask:
            return Word(1);
        case kUpdateProgress:
            return Word(0);
        case kSpitting:
            return Word(a[5] == 1 ? 0x10001 : 1);
        case kWaveform:
        case kPackage: {
            const bool waveform = command.code == kWaveform;
            // The length is in the second argument for a waveform, whose first names the head, and
            // in the first for a package. A negative length counts as 0.
            const size_t length = static_cast<size_t>(std::max(0, waveform ? a[1] : a[0]));
            if (length > (waveform ? kMaxWaveform : kMaxPackage)) {
                // The refused block is not read, and its bytes would be taken for command frames,
                // so the connection has to end.
                close = true;
                return Word(0);
            }
            command.block.resize(length);
            if (!ReadAll(stream, command.block, kBlockWait)) {
                close = true;
                return {};
            }
            std::lock_guard lock(mutex_);
            if (waveform) {
                waveforms_[static_cast<size_t>(head)] = command.block;
                return Word(1);
            }
            package_ = command.block;
            // The board comes up with the new program's version; the connection it was sent on ends.
            version_.store(options_.updatedVersion);
            ++restarts_;
            close = true;
            return Word(static_cast<int32_t>(length));
        }
        case kReadVoltages: {
            std::vector<uint8_t> out(20);
            // Floats travel as their bit patterns: head 3 answers 3.5 followed by 21, 22, 23 and
            // 24.
            os::le::put<uint32_t>(out, 0, std::bit_cast<uint32_t>(0.5f + static_cast<float>(head)));
            for (size_t k = 0; k < 4; ++k)
                os::le::put<uint32_t>(out, 4 + 4 * k, std::bit_cast<uint32_t>(21.0f + static_cast<float>(k)));
            return out;
        }
        case kDropCounters: {
            std::vector<uint8_t> out(kDropBlockSize);
            std::lock_guard lock(mutex_);
            // Within its 48 bytes a head's counters start at offset 8, and the first and last 8
            // bytes stay zero. Head 2, drop size 3 lands at 2 * 48 + 3 * 8 = 120.
            for (size_t h = 0; h < 8; ++h)
                for (size_t k = 0; k < 4; ++k) os::le::put<int64_t>(out, h * 48 + (k + 1) * 8, drops_[h][k]);
            return out;
        }
        case kSerial: {
            // Board 2, head 3 gives serialBase + 13; an absent head gives 0 but still sends its
            // type text, zero-filled to 10 bytes.
            std::vector<uint8_t> out =
                Word(present ? options_.serialBase + (options_.number - 1) * 10 + head : 0);
            const std::string type = "KM1800i-" + std::to_string(head);
            out.resize(4 + 10);
            std::copy_n(type.begin(), std::min<size_t>(type.size(), 10), out.begin() + 4);
            return out;
        }
        // A pass start also ends here, but ServeCommands discards this answer.
        default:
            return Word(1);
    }
}

void HeadControllerSim::Restart(const std::shared_ptr<os::net::TcpStream>& asked) {
    std::lock_guard lock(mutex_);
    // The printer may already have connected again: only the connection the restart was asked on ends
    // here, with the log and data connections of that time.
    asked->shutdown();
    if (command_ == asked) command_.reset();
    if (log_) std::exchange(log_, nullptr)->shutdown();
    for (auto& s : dataStreams_)
        if (s) std::exchange(s, nullptr)->shutdown();
}

void HeadControllerSim::SetVersion(int32_t version) {
    version_.store(version);
}

// Drop sizes count from 1 and are stored from 0. Values out of range are ignored.
void HeadControllerSim::SetDropCount(int head, int dropSize, int64_t count) {
    if (head < 0 || head > 7 || dropSize < 1 || dropSize > 4) return;
    std::lock_guard lock(mutex_);
    drops_[static_cast<size_t>(head)][static_cast<size_t>(dropSize - 1)] = count;
}

std::vector<ReceivedCommand> HeadControllerSim::Commands() const {
    std::lock_guard lock(mutex_);
    return commands_;
}

std::vector<int32_t> HeadControllerSim::CommandCodes() const {
    std::vector<int32_t> codes;
    for (const auto& c : Commands()) codes.push_back(c.code);
    return codes;
}

// Looks through the whole history, so a command that came before the call satisfies it at once.
// False means the bound ran out.
bool HeadControllerSim::WaitForCommand(int32_t code, std::chrono::milliseconds bound) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, bound, [&] {
        return std::any_of(commands_.begin(), commands_.end(),
                           [code](const auto& c) { return c.code == code; });
    });
}

std::vector<uint8_t> HeadControllerSim::Waveform(int head) const {
    std::lock_guard lock(mutex_);
    return waveforms_.at(static_cast<size_t>(head));
}

// The bytes as they came: headers included and, with shared sections, the section name instead of
// its contents.
std::vector<uint8_t> HeadControllerSim::DataReceived(int head) const {
    std::lock_guard lock(mutex_);
    return data_.at(static_cast<size_t>(head));
}

std::vector<ReceivedSwathe> HeadControllerSim::Swathes(int head) const {
    std::lock_guard lock(mutex_);
    return swathes_.at(static_cast<size_t>(head));
}

// The count is the total since the simulator was built, not the number arriving during the wait.
bool HeadControllerSim::WaitForSwathes(int head, size_t count, std::chrono::milliseconds bound) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, bound,
                             [&] { return swathes_.at(static_cast<size_t>(head)).size() >= count; });
}

int HeadControllerSim::Triggered(int head) const {
    std::lock_guard lock(mutex_);
    return triggered_.at(static_cast<size_t>(head));
}

std::vector<uint8_t> HeadControllerSim::Package() const {
    std::lock_guard lock(mutex_);
    return package_;
}

bool HeadControllerSim::CommandConnected() const {
    std::lock_guard lock(mutex_);
    return command_ != nullptr;
}

bool HeadControllerSim::LogConnected() const {
    std::lock_guard lock(mutex_);
    return log_ != nullptr;
}

int HeadControllerSim::DataConnections() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(
        std::count_if(dataStreams_.begin(), dataStreams_.end(), [](const auto& s) { return s != nullptr; }));
}

// Counts replaced and dropped connections too, which shows a reconnect that DataConnections
// cannot.
int HeadControllerSim::DataConnectionsAccepted(int head) const {
    std::lock_guard lock(mutex_);
    return dataAccepted_.at(static_cast<size_t>(head));
}

// Without a connection nothing is written and the result is false.
bool HeadControllerSim::WriteOn(const std::shared_ptr<os::net::TcpStream>& stream,
                                const std::vector<uint8_t>& bytes) {
    return stream && stream->writeAll(bytes).ok();
}

bool HeadControllerSim::SendLogText(const std::string& text) {
    std::vector<uint8_t> record(kLogRecordSize);
    os::le::put<int32_t>(record, 0, 1);
    // The text fills its field; a text of 120 characters has no terminating zero.
    std::copy_n(text.begin(), std::min<size_t>(text.size(), 120), record.begin() + 8);
    std::shared_ptr<os::net::TcpStream> stream;
    {
        // Held only to copy the pointer: a slow write under mutex_ would stall the other threads
        // and keep DropConnections from shutting this very stream down.
        std::lock_guard lock(mutex_);
        stream = log_;
    }
    // Temperature reports come from another thread; this keeps the 128-byte records whole on the
    // wire.
    std::lock_guard write(logWriteMutex_);
    return WriteOn(stream, record);
}

// The first word stays 0, where a text record has 1. Head 3 has its value at 16 + 12 = 28 and its
// byte at 48 + 3 = 51.
bool HeadControllerSim::SendReport(int32_t kind, const std::array<int32_t, 8>& values,
                                   const std::array<uint8_t, 8>& bytes) {
    std::vector<uint8_t> record(kLogRecordSize);
    os::le::put<int32_t>(record, 12, kind);
    for (size_t h = 0; h < 8; ++h) os::le::put<int32_t>(record, 16 + 4 * h, values[h]);
    std::copy(bytes.begin(), bytes.end(), record.begin() + 48);
    std::shared_ptr<os::net::TcpStream> stream;
    {
        std::lock_guard lock(mutex_);
        stream = log_;
    }
    std::lock_guard write(logWriteMutex_);
    return WriteOn(stream, record);
}

bool HeadControllerSim::SendAcknowledge(int head, uint8_t byte) {
    if (head < 0 || head > 7) return false;
    std::shared_ptr<os::net::TcpStream> stream;
    {
        std::lock_guard lock(mutex_);
        // Taken before the delay, so a late acknowledge goes to the connection it was meant for
        // and not to one that replaced it meanwhile.
        stream = dataStreams_[static_cast<size_t>(head)];
    }
    // The caller's thread sleeps, so delays add up within a pass: with 20 ms and eight heads
    // firing, the last acknowledge leaves after about 160 ms.
    if (const auto delay = ackDelayMs_.load(); delay > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    std::lock_guard write(ackWriteMutex_);
    return WriteOn(stream, {byte});
}

}  // namespace sim
