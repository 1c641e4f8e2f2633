/*
 * Serves PDO and SDO calls over Modbus TCP from two sides: the caller's cycle sends requests, and
 * a response thread per connection reads the answers. Sending starts in SendTxPDOs, which takes
 * the connection lock, picks one poll or write and notes on the PLC link that an answer is due. On
 * the other side ModbusResponseReader cuts the byte stream into frames, offers each to the
 * driver's outstanding requests first, and otherwise stores it as an RxPDO, an emergency or a
 * count. The two sides share atomics such as pollRegisters and receiveTimeout, and the link's
 * reading role settles who reads the socket. ModbusBusSide must start the thread before the
 * driver's start-up and join it before the socket is closed.
 */
#include "fieldbus/access/acc_dev_modbus.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <mutex>

#include "corelib/system/iplatform.h"

#include "frameworklib/app/zrf_app.h"
#include "frameworklib/log/zrf_log.h"
#include "frameworklib/net/byte_order.h"

namespace {

constexpr int kModbusFlag = 3;        // Modbus errors never disconnect the bus
constexpr int kNotConnectedFlag = 2;  // the flag of 463
constexpr int32_t kErrConnectionLost = 460;
constexpr int32_t kErrConnectFailed = 461;
constexpr int32_t kErrNotConnected = 463;
constexpr int32_t kErrPdoWrite = 464;
constexpr int32_t kErrSdoRead = 465;
constexpr int32_t kLostValue = 91;
constexpr int32_t kRegisteredTextFlags = 18;

// A Modbus exception answer repeats the request's function code with the top bit set: 0x03 becomes
// 0x83 and 0x10 becomes 0x90, the two functions used here.
bool isException(uint8_t function) {
    return function == 0x83 || function == 0x90;
}

}  // namespace

// ---- timer ----

bool PerfTimer::Expired(uint32_t milliseconds) {
    const auto now = clock_->now();
    if (!start_) {
        start_ = now;
        return false;
    }
    if (now - *start_ < std::chrono::milliseconds(milliseconds)) return false;
    // The next period counts from now and not from the missed due time, so a late cycle causes no
    // burst of catch-up expiries.
    start_ = now;
    return true;
}

// ---- the device ----

ACC_DEV_MODBUS::ACC_DEV_MODBUS(ACC_MANAGER& manager)
    : ACC_DEV(manager, kAccModbus),
      resendTimer(manager.clock()),
      pollTimers(kAccMaxPdos, PerfTimer(manager.clock())) {
    // The timers are still unstarted, so a poll first falls due one full period after the cycle
    // that first looks at it.
    pollPeriods.fill(kDefaultPollPeriod);
}

void ACC_DEV_MODBUS::Log(const char* format, ...) const {
    va_list args;
    va_start(args, format);
    LogVPrintf(GetLog(), static_cast<int>(debug.logSource), format, args);
    va_end(args);
}

bool ACC_DEV_MODBUS::DeleteNode() {
    // Only the flag changes here; ModbusBusSide::DisconnectModbus shuts the socket and joins the
    // thread.
    connected = false;
    return true;
}

// The PDO number is ignored: a request just runs one more cycle, and SendTxPDOs decides what goes
// out.
bool ACC_DEV_MODBUS::RequestPDO(int) {
    return SendTxPDOs();
}

bool ACC_DEV_MODBUS::SendSDO(uint16_t index, uint8_t subindex, uint32_t length, const void* data) {
    // Zero-filled, so data shorter than four bytes reads as a little-endian number with its high
    // bytes zero; data beyond four bytes is ignored.
    uint8_t bytes[4] = {};
    std::memcpy(bytes, data, std::min<uint32_t>(length, 4));
    const uint32_t v = net::getLe<uint32_t>(bytes);  // the value as the driver holds it
    // The index splits into object group and PDO number: 0x1A03 gives base 0x1A00 and n = 3.
    // Numbers from kAccMaxPdos up and objects not handled below are accepted without effect.
    const uint16_t base = index & 0xFFF0;
    const int n = index & 0xF;
    if (n >= kAccMaxPdos) return true;
    auto storeHalf = [&](modbus::PdoHeader& header) {
        // Subindex 1 fills header bytes 0 to 3 and subindex 2 bytes 4 to 7, in network order: the
        // value 0x00640004 at subindex 2 is stored as 00 64 00 04.
        if (subindex == 1 || subindex == 2) net::putBe(header.data() + 4 * (subindex - 1), v);
    };
    if (base == 0x1600) {
        storeHalf(writeHeaders[n]);
    } else if (base == 0x1A00) {
        storeHalf(pollHeaders[n]);
        // Bytes 6 and 7 of the header hold the register count, 4 for a subindex 2 value of
        // 0x00640004. The response thread needs it to check answers, so it gets an atomic copy and
        // does not touch the header itself.
        pollRegisters[n].store(net::getBe<uint16_t>(pollHeaders[n].data() + 6), std::memory_order_relaxed);
    } else if (base == 0x1800 && subindex == 5) {
        pollPeriods[n] = v;
        if (ModbusPlcLink* p = plc()) UpdateReceiveTimeout(*p);
    }
    return true;
}

void ACC_DEV_MODBUS::UpdateReceiveTimeout(ModbusPlcLink& p) {
    // Every slot takes part, including unused ones, which stay at the default of 100 ms. With one
    // period of 500 ms and the rest at the default, the time-out becomes 1000 ms, so a slow poll
    // is not mistaken for silence.
    const uint32_t longest = *std::max_element(pollPeriods.begin(), pollPeriods.end());
    // Kept as well as applied, because ResponseThread must set it again on the socket of a new
    // connection.
    receiveTimeout.store(2 * longest, std::memory_order_relaxed);
    p.connection.SetReceiveTimeout(2 * longest);
}

int ACC_DEV_MODBUS::ReadSDO(uint16_t index, uint8_t subindex, uint32_t length, void* buffer,
                            bool raiseOnFailure) {
    // Answered locally as one byte, without a request to the PLC: 5 is the highest subindex of
    // these objects, the one SendSDO takes the poll period from.
    if ((index & 0xFFF0) == 0x1800 && subindex == 0) {
        static_cast<uint8_t*>(buffer)[0] = 5;
        return 1;
    }
    // An offline device reports success and leaves the buffer as it was.
    if (!online) return 1;
    ModbusPlcLink* p = plc();
    if (!p || !p->connection.IsConnected()) {
        // Raised whatever raiseOnFailure says; that argument governs just a request that was tried
        // and failed.
        manager().RaiseError(kNotConnectedFlag, kErrNotConnected, node, 0, 0, nullptr);
        return 0;
    }
    // The object index serves directly as the Modbus register address. The caller must not be the
    // response thread's only reader of answers being held up: the answer is matched by transaction
    // id in ReadFrame.
    const int result =
        p->SendCmd(modbus::kReadHoldingRegisters, index, length, static_cast<uint8_t*>(buffer));
    if (result > 0) return result;
    LogPrintf(GetLog(), p->linkLog, "ReadSDO MODBUS failed: m221=%s ip=2.1.nnn.%d addrmodbus=%d len=%d\n",
              p->plcName.c_str(), p->plcNumber, index, length);
    if (raiseOnFailure) manager().RaiseError(kModbusFlag, kErrSdoRead, p->plcNumber, 0, 0, nullptr);
    return 0;
}

bool ACC_DEV_MODBUS::SendPoll(ModbusPlcLink& p, int n) {
    const auto request = modbus::pollRequest(pollHeaders[n]);
    // A partial send counts as a failure. The poll timer has already restarted by now, so a failed
    // poll is tried again one period later, and the cycle still returns true.
    if (p.connection.Send(request.data(), request.size()) != static_cast<int>(request.size()))
        manager().RaiseError(kModbusFlag, kErrPdoWrite, p.plcNumber, 0, 0, nullptr);
    else
        p.readingRole.AnswerAwaited();
    if (debug.logTxPdo) Log("Mando un polling x PDO= %d", n);
    return true;
}

bool ACC_DEV_MODBUS::SendWrite(ModbusPlcLink* p, bool up, int n, uint64_t value) {
    if (debug.logTxPdo) Log("TxPDO%d=0x%016llX", n + 1, static_cast<unsigned long long>(value));
    // Recorded before the send and even when the link is down. SendTxPDOs compares against this
    // value, so a PDO goes out again when its value next changes; TxPDO 1 also goes out on the
    // periodic resend.
    tx[n].value.store(value, std::memory_order_relaxed);
    txPdoCount.fetch_add(1, std::memory_order_relaxed);
    manager().pdoSent.fetch_add(1, std::memory_order_relaxed);
    if (!up) {
        ReportDown("ACC_ERR_MODBUS_CONNECT_FAILED in SendPdos al mio invio");
        return false;
    }
    const auto request = modbus::writeRequest(writeHeaders[n], value);
    if (p->connection.Send(request.data(), request.size()) != static_cast<int>(request.size()))
        manager().RaiseError(kModbusFlag, kErrPdoWrite, p->plcNumber, 0, 0, nullptr);
    else
        p->readingRole.AnswerAwaited();
    return true;
}

void ACC_DEV_MODBUS::ReportDown(const char* where) {
    if (!downReported_) Log("%s", where);
    downReported_ = true;
    manager().RaiseError(kModbusFlag, kErrConnectFailed, node, 0, 0, nullptr);
}

// Whether the PLC socket takes a request now. An error keeps 461 and the cycle goes on (its outputs are
// tracked and a failing send keeps its own error), with the result false.
bool ACC_DEV_MODBUS::CheckWritable(ModbusPlcLink& p, bool& result) {
    // The zero time-out makes this a mere look at the socket, so the cycle does not block on a
    // slow PLC.
    pollfd writable{p.connection.sock.load(), POLLOUT, 0};
    const int ready = ::poll(&writable, 1, 0);
    if (ready < 0) {
        const int error = errno;  // before the log line can change it
        Log("ACC_ERR_MODBUS_CONNECT_FAILED in the select() function to wait the writably");
        manager().RaiseError(kModbusFlag, kErrConnectFailed, node, error, 0, nullptr);
        result = false;
    } else if (ready == 0) {
        Log("ATTENTION: select() returns 0. It means the socket is not writable");
        // The cycle is skipped with result left true. No timer has been consulted yet, so whatever
        // is due stays due for the next cycle.
        return false;
    }
    return true;
}

// One call is one cycle. A due resend of TxPDO 1 suspends the polls; otherwise the first due poll
// goes out and ends the cycle; otherwise the TxPDOs are searched from nextTx for one to send. The
// lock taken below is held until return, which covers both the writability check and the send.
bool ACC_DEV_MODBUS::SendTxPDOs() {
    ModbusPlcLink* p = plc();
    std::unique_lock<std::mutex> link;
    if (p) {
        link = p->LockConnection(false);
        if (!link.owns_lock()) return true;  // the connection is being closed or made again
    }
    const bool up = p && p->connection.IsConnected();
    bool result = true;
    if (up) {
        downReported_ = false;
        if (!CheckWritable(*p, result)) return true;
    }
    // Set in the driver's own image before the loop below builds the value, so the comparison and
    // the write both see it.
    if (txCount > 0 && tx[0].data) *tx[0].data |= 0x80;
    // TxPDO 1 goes out at least once a second; without TxPDOs only the polls run.
    if (txCount > 0 && resendTimer.Expired(kResendPeriod)) resendDue = true;
    // The flag stays set until TxPDO 1 has its turn, so polls cannot delay it further. When the
    // link is down, each RxPDO raises 461 and the loop still goes on to the outputs.
    if (!resendDue) {
        for (int n = 0; n < rxCount; ++n) {
            if (!up) {
                ReportDown("ACC_ERR_MODBUS_CONNECT_FAILED in SendPdos al polling");
                continue;
            }
            // Returning at once leaves the later timers untouched: a second poll due now goes out
            // in the next cycle, and lower numbers go first.
            if (pollTimers[n].Expired(pollPeriods[n])) return SendPoll(*p, n) && result;
        }
    }
    for (int k = 0; k < txCount; ++k) {
        const int n = nextTx;
        // The masks fix bits whatever the driver writes: data 0x1234 with andMask 0x00FF and
        // orMask 0x0100 gives 0x0134.
        const uint64_t v = (*tx[n].data & tx[n].andMask) | tx[n].orMask;
        const bool send = v != tx[n].value.load(std::memory_order_relaxed) || (n == 0 && resendDue);
        if (send) {
            // Cleared also when TxPDO 1 goes out because it changed, so the second before the next
            // resend counts from its latest sending.
            if (n == 0) {
                resendDue = false;
                resendTimer.Restart();
            }
            result = SendWrite(p, up, n, v) && result;
        }
        // A search stops at the end of the list instead of wrapping within the cycle. With three
        // TxPDOs and nextTx = 1, it looks at indexes 1 and 2, and index 0 comes first in the next
        // cycle.
        if (++nextTx >= txCount) {
            nextTx = 0;
            return result;
        }
        if (send) return result;
    }
    return result;
}

// ---- the response thread ----

ModbusResponseReader::ModbusResponseReader(ACC_DEV_MODBUS& device, ModbusPlcLink& plc, Read read,
                                           const std::atomic<bool>& stopping, Waiting waiting)
    : device_(device), plc_(plc), read_(std::move(read)), waiting_(std::move(waiting)), stopping_(stopping) {}

// Silent while stopping, since the shutdown itself makes the pending read fail.
void ModbusResponseReader::KeepLost() {
    if (!stopping_)
        device_.manager().RaiseError(kModbusFlag, kErrConnectionLost, plc_.plcNumber, kLostValue, 0, nullptr);
}

// One reader serves successive connections, so the retry count and end mark are reset first. With
// a waiting function the thread waits without the reading role and takes the role just to read; a
// driver request holding it may read through the attached reader meanwhile.
void ModbusResponseReader::Run() {
    retries_ = 0;
    ended_ = false;
    plc_.Attach(*this);
    while (!stopping_ && !ended_) {
        if (!waiting_) {
            ReadAnswer();
            continue;
        }
        const bool arrived = waiting_(true);
        if (!plc_.readingRole.TakeForThread()) {
            plc_.readingRole.AwaitRelease();  // a request reads its answer, and what comes with it
            continue;
        }
        // What the wait found may be out of date by now, as a request could have read it before
        // the role was taken; ReadWhatArrived checks again.
        ReadWhatArrived(arrived);
        plc_.readingRole.Release();
    }
    plc_.Detach();
    // This reader takes no more frames from the connection, so replies still outstanding are
    // cancelled.
    plc_.replies.Cancel();
    device_.Log("Callback Thread ended.");
}

void ModbusResponseReader::ReadWhatArrived(bool arrived) {
    if (ended_) return;  // a request that read last gave the connection up
    if (!arrived)
        NothingArrived();
    else if (waiting_(false))  // unless a request has read it meanwhile
        ReadAnswer();
}

bool ModbusResponseReader::ReadAnswer() {
    return Continue(ReadFrame());
}

bool ModbusResponseReader::NothingArrived() {
    return Continue(NoAnswer());
}

// Common end of each read, by the thread or by a request. Failed starts are counted before this
// test, so with kMaxRetries = 5 the sixth in a row gives the connection up; with a 1000 ms
// time-out that is about six seconds of silence.
bool ModbusResponseReader::Continue(Step step) {
    if (step == Step::kNext && retries_ > kMaxRetries) {
        device_.Log("Callback: Ritentattivi maggiore di 5 faccio break;");
        KeepLost();
        step = Step::kEnd;
    }
    if (step == Step::kEnd) ended_ = true;
    return step == Step::kNext;
}

// Reads and discards in pieces no larger than body_, so the stream ends up exactly at the next
// frame's header.
bool ModbusResponseReader::Drain(uint32_t length) {
    while (length > 0) {
        const uint32_t n = std::min<uint32_t>(length, static_cast<uint32_t>(body_.size()));
        if (read_(body_.data(), n) != static_cast<int>(n)) return false;
        length -= n;
    }
    return true;
}

// Covers both a time-out and a failed read: a broken connection also uses up the retries before it
// is given up. While stopping, it ends at once.
ModbusResponseReader::Step ModbusResponseReader::NoAnswer() {
    if (stopping_) return Step::kEnd;
    device_.Log("1- Callback: timeout nella lettura dei primi 4 bute (st=0). Ritentativi=%d", retries_);
    ++retries_;
    return Step::kNext;
}

// An answer to a poll, or to the driver's own request.
bool ModbusResponseReader::StartsAnswer(uint8_t byte) const {
    return byte >= ACC_DEV_MODBUS::kPollTransactionBase || plc_.replies.ExpectsHighByte(byte);
}

// A frame is read with two receives: its header (transaction, protocol, length) and its body. After a
// byte that begins no answer, the header is looked for one byte further on.
ModbusResponseReader::Step ModbusResponseReader::ReadFrame() {
    std::array<uint8_t, kHeaderBytes> head;
    if (read_(head.data(), kHeaderBytes) != static_cast<int>(kHeaderBytes)) return NoAnswer();
    // Finds the frame start again after stray bytes. From 05 E1 00 00 00 00 followed by 0B,
    // dropping 05 and reading one more byte gives transaction 0xE100, protocol 0 and length 11.
    while (!StartsAnswer(head[0])) {
        device_.Log("3- Callback: start byte non valid %d", head[0]);
        std::copy(head.begin() + 1, head.end(), head.begin());
        if (read_(&head.back(), 1) != 1) return NoAnswer();
    }
    const uint16_t transaction = static_cast<uint16_t>(head[0] << 8 | head[1]);
    // Modbus TCP fixes the protocol field at zero. The length cannot be relied on here, so nothing
    // is skipped: the next read starts right after these six bytes and searches for a start byte
    // again.
    if (head[2] != 0 || head[3] != 0) {
        device_.Log("5- Callback: invalid format %d-%d-%d-%%!", head[1], head[2], head[3]);
        plc_.replies.Reject(transaction);  // its answer cannot be read: the request fails now
        ++retries_;
        return Step::kNext;
    }
    const uint16_t length = net::getBe<uint16_t>(head.data() + 4);
    // Checked before the read because body_ holds no more than this. The length still tells where
    // the next frame begins, so the connection can be kept.
    if (length > modbus::kMaxFrameLength) {
        device_.Log("7- Callback: packet size larger than 1500 bytes! (rx_len=%d)", length);
        plc_.replies.Reject(transaction);
        if (!Drain(length)) {
            device_.Log("8- Callback: errore nella lettura dei bytes del body");
            KeepLost();
            return Step::kEnd;
        }
        retries_ = 0;
        return Step::kNext;  // the whole frame is dropped
    }
    // Once the header is consumed, even a time-out ends the connection, since the position within
    // the frame is lost. A length of zero skips the read and leaves an empty body.
    if (length > 0 && read_(body_.data(), length) != length) {
        device_.Log("8- Callback: errore nella lettura dei bytes del body");
        KeepLost();
        return Step::kEnd;
    }
    const auto body = std::span<const uint8_t>(body_).first(length);
    // The driver's own requests come first; a body they accept bypasses the unit and function
    // checks in Handle.
    if (plc_.replies.Deliver(transaction, body)) {
        retries_ = 0;
        return Step::kNext;
    }
    // Counterpart of AnswerAwaited in SendPoll and SendWrite; replies to the driver's own requests
    // do not reach it.
    plc_.readingRole.AnswerRead();
    const Step step = Handle(head[0], body);
    if (step == Step::kNext) retries_ = 0;
    return step;
}

ModbusResponseReader::Step ModbusResponseReader::Handle(uint8_t transactionHigh,
                                                        std::span<const uint8_t> body) {
    // An empty body yields unit 0 and is refused by the next test, so later code can rely on at
    // least one byte.
    const uint8_t unit = body.empty() ? 0 : body[0];
    if (unit != 255) {
        device_.Log("9- Callback: invalid UnitID (%d). Must be 255!", unit);
        KeepLost();
        return Step::kEnd;
    }
    const uint8_t function = body.size() > 1 ? body[1] : 0;
    if (function != modbus::kReadHoldingRegisters && function != modbus::kWriteMultipleRegisters &&
        !isException(function)) {
        device_.Log("10- Callback: invalid functionID (%d). Must be 3!", function);
        KeepLost();
        return Step::kEnd;
    }
    if (isException(function)) {
        HandleException(body);
    } else if (function == modbus::kReadHoldingRegisters) {
        HandlePoll(transactionHigh, body);
    } else {
        // A write answer is just counted; its address and register count are not compared with the
        // request.
        device_.rxPdoCount.fetch_add(1, std::memory_order_relaxed);
        device_.manager().pdoReceived.fetch_add(1, std::memory_order_relaxed);
    }
    return Step::kNext;
}

// The connection is kept. The function code is stored with its exception bit: a body of FF 83 02
// gives value 0x0083 and alarm code 0x0002.
void ModbusResponseReader::HandleException(std::span<const uint8_t> body) {
    device_.Log("11- Callback: Alarm on MODBUS");
    const uint8_t function = body[1];
    const uint8_t code = body.size() > 2 ? body[2] : 0;
    device_.StoreEmergency(function, code, {});
    device_.Log("MODBUS EMCY: value=0x%04X AlarmCode=0x%04X", function, code);
}

// A poll answer is delivered only whole: its byte count must be that of the registers the poll asked
// for, and the answer must hold them. Any other is a failed poll.
void ModbusResponseReader::HandlePoll(uint8_t transactionHigh, std::span<const uint8_t> body) {
    // The low four bits number the RxPDOs from 1: 0xE1 is index 0 and 0xE3 index 2, while 0xE0
    // gives -1 and is dropped. The range test must precede the access to rx.
    const int n = (transactionHigh & 0x0F) - 1;
    if (n < 0 || n >= device_.rxCount || !(device_.rx[n].flags & kRxDirect)) return;
    const uint16_t asked = device_.pollRegisters[n].load(std::memory_order_relaxed);
    const auto data = modbus::readAnswerData(body, asked);
    if (!data) {
        device_.Log("Callback: poll answer of RxPDO%d refused: %d bytes for %d registers", n + 1,
                    body.size() > 2 ? body[2] : 0, asked);
        return;
    }
    // A register is two bytes, so eight data bytes make four registers.
    const uint64_t value = modbus::registersValue(data->data(), data->size() / 2);
    device_.StoreRxPdo(n, value);
    RunDeltaMonitor(n, value);
    if (device_.debug.logRxPdo)
        device_.Log("RxPDO%d=0x%016llX", n + 1, static_cast<unsigned long long>(value));
}

// The PDO delta monitor: logs how long it has been since the monitored part of the PDO last lay in its
// window, when that is more than the minimum and less than a second.
void ModbusResponseReader::RunDeltaMonitor(int n, uint64_t value) {
    PdoMonitor& monitor = device_.pdoMonitors[n];
    if (!monitor.enabled) return;
    // With value 0x12345678, shift 8 and mask 0xFF the part is 0x56. Limiting the shift to 63
    // keeps it defined for 64 bits, and the unsigned cast stops a negative mask from spreading
    // into the upper half.
    const int64_t part =
        static_cast<int64_t>((value >> (monitor.shift & 63)) & static_cast<uint32_t>(monitor.mask));
    // Both limits are exclusive: low 10 and high 20 accept 11 to 19.
    if (part <= monitor.low || part >= monitor.high) return;
    const auto since = device_.manager().clock().now().time_since_epoch();
    const int64_t nowUs = std::chrono::duration_cast<std::chrono::microseconds>(since).count();
    const int64_t elapsedUs = nowUs - monitor.lastMatch;
    // A lastMatch of zero means no match so far, so the first one just sets the time. Each later
    // match moves it too, logged or not.
    if (monitor.lastMatch != 0 && elapsedUs > monitor.minimumDeltaUs && elapsedUs < 1'000'000)
        device_.Log("++++++++++++++++++++++++++++ PDO%d, delta=%d, val=%lld", n + 1,
                    static_cast<int>(elapsedUs), static_cast<long long>(part));
    monitor.lastMatch = nowUs;
}

// ---- the manager's Modbus side ----

void ModbusBusSide::RegisterTexts(int position, int32_t node) {
    // Texts are registered once per position and not again on a reconnect. Without an application
    // object the mark stays unset, so a later connect can still do it.
    if (position >= kMaxPlcs || textsRegistered_[position] || !ZRFapp::Instance) return;
    textsRegistered_[position] = true;
    ZRFapp::Instance->errors.RegisterError(kErrConnectFailed, node, "<modbus PLC connection failed>",
                                           kRegisteredTextFlags);
    ZRFapp::Instance->errors.RegisterError(462, node, "<Unknown ModBus error>", kRegisteredTextFlags);
}

bool ModbusBusSide::ConnectModbus() {
    // Old threads must be joined before stopping_ is cleared; one still running would otherwise
    // miss the stop and carry on.
    DisconnectModbus();
    stopping_ = false;
    for (int i = 0; i < manager_.deviceCount; ++i) {
        auto* device = dynamic_cast<ACC_DEV_MODBUS*>(manager_.devices[i]);
        if (!device || !device->online || static_cast<int>(links_.size()) >= kMaxPlcs) continue;
        ModbusPlcLink* plc = device->plc();
        if (!plc) {
            LogPrintf(GetLog(), manager_.LogSource(), "Modbus device %s has no PLC driver",
                      device->name.c_str());
            continue;
        }
        // The reference holds until the next emplace_back may move the elements, so it is used
        // within this pass only. The threads hold the device and PLC pointers, not the Link.
        auto& link = links_.emplace_back(Link{device, plc, {}});
        RegisterTexts(static_cast<int>(links_.size()) - 1, device->node);
        // Links made before a failure stay in place with their threads running until
        // DisconnectModbus.
        if (!ConnectDevice(*device, link)) return false;
    }
    return true;
}

bool ModbusBusSide::ConnectDevice(ACC_DEV_MODBUS& device, Link& link) {
    ModbusPlcLink& plc = *link.plc;
    plc.manager = &manager_;
    if (plc.plcNumber == 0) plc.plcNumber = device.node;
    if (!plc.connection.IsConnected() && plc.Connect() != 1) return false;
    // Connect can answer 1 without a connection; the device then counts as handled, with no thread
    // and no start-up.
    if (!plc.connection.IsConnected()) return true;
    // Set before the start-up, whose SendSDO calls may replace it with a time-out derived from the
    // poll periods.
    plc.connection.SetReceiveTimeout(kConnectReceiveTimeout);
    device.Log("ModBusPLC: Log fatto con devs[n]->debug.log_module");
    LogPrintf(GetLog(), plc.linkLog, "ModBusPLC: Log fatto con modbus_list[modbus_count]->log_module");
    device.connected = true;
    // The response thread runs before the driver's start-up, since the start-up's SDO reads are answered
    // through it.
    StartResponseThread(link);
    if (const int result = device.driver->StartUp(); result != 0) {
        device.ReportStartupResult(result);
        return false;
    }
    // The first cycle also starts the resend and poll timers, unless it ends early.
    device.SendTxPDOs();
    return true;
}

void ModbusBusSide::StartResponseThread(Link& link) {
    link.responseThread =
        std::thread([this, device = link.device, plc = link.plc] { ResponseThread(*device, *plc); });
}

// Lives through reconnects: each pass of the loop serves one connection until Run returns. After a
// reconnect only the receive time-out is applied again here; the driver's StartUp is not called.
void ModbusBusSide::ResponseThread(ACC_DEV_MODBUS& device, ModbusPlcLink& plc) {
    zr::system::set_thread_priority(zr::system::current_thread_id(), zr::system::kPriorityTimeCritical);
    ModbusResponseReader reader(
        device, plc, [&plc](uint8_t* b, uint32_t n) { return plc.ReceiveAnswer(b, n); }, stopping_,
        [&plc](bool wait) { return plc.AnswerWaiting(wait); });
    for (;;) {
        reader.Run();
        if (stopping_) return;
        // The connection is gone (460 is kept): it is closed and made again.
        plc.Disconnect();
        if (!plc.Reconnect(stopping_)) return;
        // Zero means no poll period has been set through SendSDO, so the socket keeps the time-out
        // it has.
        if (const uint32_t timeout = device.receiveTimeout.load(std::memory_order_relaxed); timeout != 0)
            plc.connection.SetReceiveTimeout(timeout);
    }
}

// A response thread may be in a receive on its PLC's socket: the socket is shut down to wake it, and
// closed only after the thread has ended, so no other thread can be given its descriptor meanwhile.
void ModbusBusSide::DisconnectModbus() {
    // Set before the sockets are woken, so the threads take the failing read as a wanted stop and
    // neither raise 460 nor reconnect.
    stopping_ = true;
    for (auto& link : links_) link.device->DeleteNode();
    // All sockets are interrupted before the first join, so the threads wind down together and not
    // one after another.
    for (auto& link : links_) link.plc->Interrupt();
    for (auto& link : links_) {
        if (link.responseThread.joinable()) link.responseThread.join();
    }
    for (auto& link : links_) {
        if (link.plc->connection.IsConnected()) link.plc->Disconnect();
    }
    // Must follow the joins, because destroying a std::thread that is still joinable terminates
    // the program. A repeated call, as from the destructor, finds the list empty.
    links_.clear();
}

// Needed before the manager can create or connect such devices: the factory makes the device
// objects, and the bus side, owned by the manager, runs their connections.
void EnableModbusDevices(ACC_MANAGER& manager) {
    manager.SetDeviceFactory(kAccModbus, [](ACC_MANAGER& m, const AccAddress&) -> std::unique_ptr<ACC_DEV> {
        return std::make_unique<ACC_DEV_MODBUS>(m);
    });
    manager.SetBusSide(kAccModbus, std::make_unique<ModbusBusSide>(manager));
}
