// The requests of the head controllers' command connections, singly and as broadcasts.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "frameworklib/log/zrf_log.h"
#include "oslayer/net/le_bytes.h"
#include "printing/heads/head_link.h"
#include "printing/heads/head_models.h"
#include "printing/heads/head_parms.h"

using zrhc::ZRHC_Request;

namespace {

constexpr auto kStatusPause = std::chrono::milliseconds(250);
constexpr auto kSpitPollPause = std::chrono::milliseconds(200);
constexpr auto kSpitAbortPause = std::chrono::milliseconds(1000);
constexpr int kSpitPolls = 9;
constexpr int32_t kSimulatedSwatheMemory = 8;
constexpr int32_t kLowestHeatingValue = 2000;
// A spit answer confirms from this value up, and only with bit 0 set: 0x10001 does, 0x10000 and 1
// do not.
constexpr int32_t kSpitConfirmedValue = 0x10000;

// An answer shorter than four bytes reads as 0, the value the requests also return on failure.
int32_t Word(std::span<const uint8_t> answer) {
    return answer.size() >= 4 ? os::le::get<int32_t>(answer, 0) : 0;
}

}  // namespace

// --- Exchanges ---

namespace {

// Bytes that wait before a request is sent belong to no request of ours (an answer longer than its
// command's): they are dropped so that they are not taken for the answer that follows.
void DropStaleBytes(const HeadLink::Socket& socket) {
    if (socket) socket->discardPending();
}

}  // namespace

// Sends the frame, then the block if there is one, then reads the answer if one is wanted; the
// first step that fails ends the chain and costs the controller its connection. The lock covers
// all three steps, so no other exchange on this controller can come between a request and its
// answer.
bool HeadLink::Exchange(int c, const ZRHC_Request& frame, std::span<const uint8_t> block,
                        std::span<uint8_t> answer) {
    const ControllerLock lock = LockController(c);
    const Socket socket = CommandSocket(c);
    const int32_t tag = headmodels::Tag(c, frame.Code());
    // The waveform block is written under its own tag.
    const int32_t blockTag = frame.Code() == zrhc::kWaveform ? -1 : tag;
    // This must come before the write: afterwards it could throw away the very answer being waited
    // for.
    DropStaleBytes(socket);
    const bool ok = ZRHC_Write(socket, frame.Bytes(), tag) &&
                    (block.empty() || ZRHC_Write(socket, block, blockTag)) &&
                    (answer.empty() || ZRHC_Read(socket, answer, tag));
    if (!ok && socket) DropCommandSocket(c, socket);
    return ok;
}

// Takes the failed connection out of its slot, then shuts it down outside the mutex. `socket` must
// be the caller's own copy: a reference to the slot itself would be emptied by the reset before
// the shutdown uses it.
void HeadLink::DropCommandSocket(int c, const Socket& socket) {
    {
        std::lock_guard lock(socketsMutex_);
        Socket& stored = command_[static_cast<size_t>(c)];
        // If the slot already holds another connection, that one is not the one that failed and
        // stays.
        if (stored != socket) return;
        stored.reset();
    }
    // A request that failed half-way leaves the stream out of step: a late answer would be taken for the
    // next request's. The controller is reached again at the next head initialisation.
    socket->shutdown();
    Log("ZRHC #%d command connection closed after a failed request", c + 1);
}

// Returns 0 both for a failed exchange and for an answer of 0; callers cannot tell the two apart.
int32_t HeadLink::Request(int c, const ZRHC_Request& frame) {
    std::array<uint8_t, 4> answer{};
    return Exchange(c, frame, {}, answer) ? Word(answer) : 0;
}

// Works in two rounds under the locks of all controllers: first the frame goes to each controller
// with active heads, then the answers are read in the same order. Controllers thus get their
// requests without waiting for one another's answers. `frameOf` is called again in the second
// round for the log tag, so it must give the same command both times.
HeadLink::BroadcastResult HeadLink::Broadcast(const FrameOf& frameOf, size_t answerSize,
                                              bool stopAtFailedSend, const OnAnswer& onAnswer) {
    const ControllerLock all = LockAllControllers();
    BroadcastResult result;
    // An empty entry marks a controller that was skipped or whose send failed; the second round
    // passes over it.
    std::array<Socket, kControllers> sent{};
    for (int c = 0; c < kControllers; ++c) {
        if (activeHeads_[c].load() == 0) continue;
        const Socket socket = CommandSocket(c);
        const ZRHC_Request frame = frameOf(c);
        DropStaleBytes(socket);
        if (ZRHC_Write(socket, frame.Bytes(), headmodels::Tag(c, frame.Code()))) {
            sent[static_cast<size_t>(c)] = socket;
            continue;
        }
        result.sent = false;
        if (socket) DropCommandSocket(c, socket);
        // Only the sending stops. Controllers already asked are still read below, or their answers
        // would be left waiting in the streams.
        if (stopAtFailedSend) break;
    }
    if (answerSize == 0) return result;
    // One buffer serves all controllers, so `onAnswer` must copy out what it wants to keep.
    std::vector<uint8_t> answer(answerSize);
    for (int c = 0; c < kControllers; ++c) {
        const Socket& socket = sent[static_cast<size_t>(c)];
        if (!socket) continue;
        if (!ZRHC_Read(socket, answer, headmodels::Tag(c, frameOf(c).Code()))) {
            // A failed read costs only this controller its connection; the remaining answers are
            // still collected.
            result.read = false;
            DropCommandSocket(c, socket);
            continue;
        }
        if (onAnswer) onAnswer(c, answer);
    }
    return result;
}

HeadLink::BroadcastResult HeadLink::Broadcast(const ZRHC_Request& frame, const OnAnswer& onAnswer) {
    return Broadcast([&frame](int) { return frame; }, 4, false, onAnswer);
}

// --- Single requests ---

int32_t HeadLink::ZRHC_GetVersion(int c) {
    return Request(c, ZRHC_Request(zrhc::kVersion));
}

int32_t HeadLink::ZRHC_GetBootState(int c) {
    return Request(c, ZRHC_Request(zrhc::kBootState));
}

int32_t HeadLink::ZRHC_GetHeadState(int c, int h) {
    return Request(c, ZRHC_Request(zrhc::kHeadState, {h}));
}

int32_t HeadLink::ZRHC_GetStatus(int c) {
    return Request(c, ZRHC_Request(zrhc::kStatus));
}

int32_t HeadLink::ZRHC_ReadValue8(int c) {
    return Request(c, ZRHC_Request(zrhc::kReadValue8));
}

// The controller answers in hundredths: 3512 becomes 35.12. An address without a head and a failed
// request both give 0.
float HeadLink::ZRHC_ReadHeadValue11(int row, int position) {
    const HeadAddress a = AddressOf(row, position);
    if (!a.valid()) return 0;
    return static_cast<float>(Request(a.controller, ZRHC_Request(zrhc::kReadHeadValue11, {a.head}))) / 100.0f;
}

int32_t HeadLink::ZRHC_SetHeadMask(int c, int32_t mask) {
    return Request(c, ZRHC_Request(zrhc::kHeadMask, {mask}));
}

int32_t HeadLink::ZRHC_GetFeatureMask(int c, int h) {
    return Request(c, ZRHC_Request(zrhc::kFeatureMask, {h}));
}

int32_t HeadLink::ZRHC_SetFeatureMask(int c, int h, int32_t mask) {
    return Request(c, ZRHC_Request(zrhc::kSetFeatureMask, {h, mask}));
}

int32_t HeadLink::ZRHC_SetHeaterTarget(int c, int h, int32_t hundredths) {
    return Request(c, ZRHC_Request(zrhc::kHeaterTarget, {h, hundredths}));
}

int32_t HeadLink::ZRHC_SetControllerValue23(int c, int32_t value) {
    return Request(c, ZRHC_Request(zrhc::kControllerValue23, {value}));
}

int32_t HeadLink::ZRHC_SetEncoderRatio(int c, int32_t multiply, int32_t divide) {
    return Request(c, ZRHC_Request(zrhc::kEncoderRatio, {multiply, divide}));
}

int32_t HeadLink::ZRHC_SetJobFormat(int c, int32_t swathes, int32_t width, int32_t bits, int32_t resolution,
                                    int32_t direction) {
    return Request(c, ZRHC_Request(zrhc::kJobFormat, {swathes, width, bits, resolution, direction}));
}

int32_t HeadLink::ZRHC_SetDropMap(int c, int32_t level1, int32_t level2, int32_t level3) {
    return Request(c, ZRHC_Request(zrhc::kDropMap, {0, 0, level1, level2, level3}));
}

int32_t HeadLink::ZRHC_SetFireClock(int c, bool highSpeed) {
    return Request(c, ZRHC_Request(zrhc::kFireClock,
                                   {highSpeed ? 30000 : 20000, headparms::Int("HeadsParms.XT.CLK1_40Mhz")}));
}

int32_t HeadLink::ZRHC_SetFire6(int c, int32_t interval, int32_t duration, int32_t density) {
    return Request(c, ZRHC_Request(zrhc::kFire6, {interval, duration, density}));
}

int32_t HeadLink::ZRHC_SetHeadDrive(int c, int h, const char (&pattern)[5], int32_t frequency,
                                    int32_t value) {
    ZRHC_Request frame(zrhc::kHeadDrive,
                       {h, 0, frequency, value, headparms::Int("HeadsParms.XT.CLK1_40Mhz")});
    // Only the four characters are sent; the fifth element of the array, the terminator of a
    // string literal, stays behind.
    frame.SetBytes(8, std::span(reinterpret_cast<const uint8_t*>(pattern), 4));
    return Request(c, frame);
}

// Both outputs are cleared first. If only the second request fails, the result is 0 although
// `version` is already filled in.
int32_t HeadLink::ZRHC_GetBoardVersions(int c, int32_t& version, int32_t& boards) {
    version = 0;
    boards = 0;
    // Held over both exchanges so that no other request gets between them. Exchange locks the same
    // controller again, so the lock must allow one thread to take it twice.
    const ControllerLock lock = LockController(c);
    std::array<uint8_t, 4> first{}, second{};
    if (!Exchange(c, ZRHC_Request(zrhc::kVersion), {}, first)) return 0;
    version = Word(first);
    if (!Exchange(c, ZRHC_Request(zrhc::kBoardVersions), {}, second)) return 0;
    boards = Word(second);
    return 1;
}

// The answer is a four-byte value followed by the type field. On failure `type` is all zeros and
// the result 0.
int32_t HeadLink::ZRHC_ReadHeadSerial(int c, int h, std::array<uint8_t, zrhc::kHeadTypeSize>& type) {
    type.fill(0);
    std::array<uint8_t, 4 + zrhc::kHeadTypeSize> answer{};
    if (!Exchange(c, ZRHC_Request(zrhc::kHeadSerial, {h}), {}, answer)) return 0;
    std::copy(answer.begin() + 4, answer.end(), type.begin());
    return Word(answer);
}

// When the exchange fails, `out` keeps its former contents, so check the result before using it.
int32_t HeadLink::ZRHC_ReadVoltages(int c, int h, zrhc::VoltageAnswer& out) {
    std::array<uint8_t, zrhc::VoltageAnswer::kOffsetSize + zrhc::VoltageAnswer::kSubSize> answer{};
    if (!Exchange(c, ZRHC_Request(zrhc::kReadVoltages, {h}), {}, answer)) return 0;
    out = zrhc::VoltageAnswer::Parse(std::span(answer).first<zrhc::VoltageAnswer::kOffsetSize>(),
                                     std::span(answer).last<zrhc::VoltageAnswer::kSubSize>());
    return 1;
}

// The frame announces the length and the data follows as Exchange's block. An empty waveform sends
// the frame alone, with length 0.
int32_t HeadLink::ZRHC_SendWaveform(int c, int h, std::span<const uint8_t> waveform) {
    std::array<uint8_t, 4> answer{};
    const ZRHC_Request frame(zrhc::kWaveform, {h, static_cast<int32_t>(waveform.size())});
    return Exchange(c, frame, waveform, answer) ? Word(answer) : 0;
}

int32_t HeadLink::HEAD_SetVoltageOffset(int row, int position, float offset) {
    const HeadAddress a = AddressOf(row, position);
    if (!a.valid()) return 0;
    // The float travels as its bit pattern, not as a rounded number: 1.0f is sent as 0x3F800000.
    return Request(a.controller,
                   ZRHC_Request(zrhc::kVoltageOffset, {a.head, std::bit_cast<int32_t>(offset)}));
}

int32_t HeadLink::HEAD_SetSubVoltageOffsets(int row, int position, std::span<const uint8_t, 16> offsets) {
    const HeadAddress a = AddressOf(row, position);
    if (!a.valid()) return 0;
    ZRHC_Request frame(zrhc::kSubVoltageOffsets, {a.head});
    frame.SetBytes(8, offsets);
    return Request(a.controller, frame);
}

// Asks one controller after another and ignores their answers; the log line therefore does not
// show that a reset succeeded.
void HeadLink::ResetEncoder(int32_t value) {
    for (int c = 0; c < kControllers; ++c)
        if (activeHeads_[c].load() != 0) Request(c, ZRHC_Request(zrhc::kResetEncoder, {value}));
    Log("ResetEncoder(%d)", value);
}

// --- Arming with the power spitting ---

void HeadLink::PowerSpitting() {
    const double resolution = headparms::Value("Motion.Carriage.EncoderResolution");
    const double capping = headparms::Value("Motion.Carriage.CappingPosition");
    // The tolerance is the encoder resolution divided by 25.4, one millimetre if the resolution
    // counts per inch. With 2540 it is 100 counts: for a capping position of 5000, 4901 to 5099
    // pass.
    const bool atCapping = std::abs(capping - host_.XEncoderPosition()) < resolution / 25.4;
    if (!headparms::Int("InkSupply.Spitting.OnPrintEnable") ||
        headparms::Int("InkSupply.Spitting.OnPrintPowerCount") == 0 || !atCapping)
        return;
    ZRFlog* const log = GetLog();
    // Type 5 starts the power spitting; type 4 further down calls it off.
    if (!ZRHC_SetHeadSpit(5, 0)) {
        LogPrintf(log, controlSource_, "Execute PowerSpitting error");
        return;
    }
    LogPrintf(log, controlSource_, "Execute PowerSpitting");
    // The first poll comes at once and the other eight after a pause each, so the pauses add up to
    // 8 x 200 = 1600 ms at most. If Pause returns false, the wait ends there and no abort is sent.
    for (int poll = 0; poll < kSpitPolls; ++poll) {
        if (poll > 0 && !Pause(kSpitPollPause)) return;
        if (ZRHC_GetHeadSpit()) return;
    }
    // Reached only when none of the nine polls was confirmed.
    LogPrintf(log, controlSource_,
              ZRHC_SetHeadSpit(4, 0) ? "PowerSpitting Abort" : "PowerSpitting Abort error");
    Pause(kSpitAbortPause);
}

// The power spitting comes before the arm request and has no say in it: the request goes out even
// if the spitting was skipped, failed or was aborted. Without heads a fixed value stands for the
// controller's answer and nothing is sent.
int32_t HeadLink::ZRHC_ArmJob(int c, bool flag40) {
    if (options_.noHeads) return kSimulatedSwatheMemory;
    const ControllerLock lock = LockController(c);
    PowerSpitting();
    return Request(c, ZRHC_Request(zrhc::kArmJob, {flag40 ? 1 : 0}));
}

// --- Broadcasts ---

int32_t HeadLink::ZRHC_EnablePrint(std::span<const int16_t, kControllers> masks) {
    return Broadcast(
               [&masks](int c) {
                   return ZRHC_Request(zrhc::kEnablePrint, {-1, masks[static_cast<size_t>(c)]});
               },
               4, false, {})
        .ok();
}

int32_t HeadLink::ZRHC_DisablePrint() {
    return Broadcast(ZRHC_Request(zrhc::kEnablePrint, {0})).ok();
}

// A failed send does not end this broadcast, so the controllers after it still get the stop.
int32_t HeadLink::ZRHC_StopPrinting(bool noJobFlags) {
    return Broadcast(ZRHC_Request(zrhc::kStop, {noJobFlags ? 1 : 0})).ok();
}

// Gives up at the first failed send: later controllers are not asked, while earlier ones have
// already received the request. The caller gets 0 and must reckon with a mixed state.
int32_t HeadLink::HEAD_SuspendPrinting(int32_t flag) {
    const ZRHC_Request frame(zrhc::kSuspend, {flag});
    return Broadcast([&frame](int) { return frame; }, 4, true, {}).ok();
}

int32_t HeadLink::ZRHC_BeginPrinting() {
    const ZRHC_Request frame(zrhc::kBeginPrinting);
    return Broadcast([&frame](int) { return frame; }, 4, true, {}).ok();
}

// An answer size of 0 makes Broadcast return after sending, so a pass is not held up by reads. The
// caller learns nothing of a failed send.
void HeadLink::ZRHC_NotifyPass() {
    const ZRHC_Request frame(zrhc::kPassStart);
    Broadcast([&frame](int) { return frame; }, 0, false, {});
}

void HeadLink::ZRHC_SetEncoderMonitor(int32_t value) {
    Broadcast(ZRHC_Request(zrhc::kEncoderMonitor, {value}));
}

// Raises low values to the floor: 1500 is sent as 2000, 2500 unchanged.
void HeadLink::ZRHC_SetHeatingValue(int32_t value) {
    Broadcast(ZRHC_Request(zrhc::kHeatingValue, {std::max(value, kLowestHeatingValue)}));
}

int32_t HeadLink::ZRHC_SetHeadsEnable(int32_t flag) {
    return LastAnswer(
        ZRHC_Request(zrhc::kHeadsEnable, {flag, headparms::Int("Settings.HeadsElapsedFromOn")}));
}

int32_t HeadLink::ZRHC_SetHeadsPower(int32_t a, int32_t b) {
    return LastAnswer(ZRHC_Request(zrhc::kHeadsPower, {a, b}));
}

// Gives the answer of the last controller read, but 0 if a send or read failed or one of them
// answered 0. Answers 3, 4, 5 give 5; 3, 0, 5 give 0. With no active controller it is 0 too.
int32_t HeadLink::LastAnswer(const ZRHC_Request& frame) {
    int32_t last = 0;
    bool zeroSeen = false;
    const bool ok = Broadcast(frame, [&](int, std::span<const uint8_t> answer) {
                        last = Word(answer);
                        zeroSeen = zeroSeen || last == 0;
                    }).ok();
    return ok && !zeroSeen ? last : 0;
}

// Averages the progress of the controllers that report one. Answers 0, 41 and 62 give (40 + 61) /
// 2 = 50, rounded down. A failed send makes the result 0, whereas a controller whose answer cannot
// be read is merely left out.
int32_t HeadLink::ZRHC_GetBoardUpdateProgress() {
    int32_t sum = 0, count = 0;
    const ZRHC_Request frame(zrhc::kBoardUpdateProgress);
    const BroadcastResult r = Broadcast([&frame](int) { return frame; }, 4, true,
                                        [&](int, std::span<const uint8_t> answer) {
                                            // A non-zero answer is the progress plus one, so 1
                                            // counts as progress 0 while 0 stays out of the
                                            // average.
                                            if (const int32_t v = Word(answer); v != 0) {
                                                sum += v - 1;
                                                ++count;
                                            }
                                        });
    if (!r.sent || count == 0) return 0;
    return sum / count;
}

// Each controller's counters land at its own index times the record size. Parts of controllers
// without active heads are not written, so the caller must fill them beforehand; after a result of
// 0 some parts may already be overwritten.
int32_t HeadLink::ZRHC_GetDropCounters(std::span<uint8_t, kControllers * zrhc::DropCounters::kSize> block) {
    const ZRHC_Request frame(zrhc::kDropCounters);
    const BroadcastResult r =
        Broadcast([&frame](int) { return frame; }, zrhc::DropCounters::kSize, true,
                  [&](int c, std::span<const uint8_t> answer) {
                      std::copy(answer.begin(), answer.end(), block.begin() + c * zrhc::DropCounters::kSize);
                  });
    // A controller whose counters could not be read would count as having printed nothing: the whole
    // reading fails instead, so that the caller keeps what it had.
    return r.ok() ? 1 : 0;
}

// Accepts types 2 to 6 and returns 0 for others without sending. `value` matters only for types 3
// and 6.
int32_t HeadLink::ZRHC_SetHeadSpit(int type, int32_t value) {
    if (type < 2 || type > 6) return 0;
    // Cleared before the request goes out, so that a flag set later comes from a poll and not from
    // an earlier spitting.
    for (auto& confirmed : spitConfirmed_) confirmed.store(false);
    ZRHC_Request frame(zrhc::kSpitting);
    // Only bit 0 of the job speed counts: speed 3 gives 40, speed 2 gives 10.
    frame.SetArgument(2, (jobSpeed_.load() & 1) ? 40 : 10);
    frame.SetArgument(4, headparms::Int("InkSupply.Spitting.ClockDiv"));
    frame.SetArgument(6, type);
    frame.SetArgument(7, headparms::Int("HeadsParms.XT.CLK1_40Mhz"));
    switch (type) {
        case 2:
            frame.SetArgument(3, headparms::Int("InkSupply.Spitting.OnIdleCount"));
            frame.SetArgument(5, headparms::Int("InkSupply.Spitting.OnIdleDot"));
            break;
        case 3:
        case 6:
            frame.SetArgument(1, value);
            frame.SetArgument(3, headparms::Int("InkSupply.Spitting.OnPrintCount"));
            frame.SetArgument(5, headparms::Int("InkSupply.Spitting.OnPrintDot"));
            break;
        case 5:
            frame.SetArgument(3, headparms::Int("InkSupply.Spitting.OnPrintPowerCount"));
            frame.SetArgument(5, headparms::Int("InkSupply.Spitting.OnPrintDot"));
            // Overwrites the type set above: type 5 exists only on this side and goes out as type
            // 2, with its own count and the print dot.
            frame.SetArgument(6, 2);
            break;
        // Type 4, the abort, needs no count or dot.
        default:
            break;
    }
    return Broadcast(frame).ok();
}

// Polls with the spitting command and type 1, which ZRHC_SetHeadSpit refuses. The result is 1 only
// if the broadcast succeeded and no answer lacked the confirmation.
int32_t HeadLink::ZRHC_GetHeadSpit() {
    ZRHC_Request frame(zrhc::kSpitting);
    frame.SetArgument(6, 1);
    bool allConfirmed = true;
    const bool ok = Broadcast(frame, [&](int c, std::span<const uint8_t> answer) {
                        const int32_t v = Word(answer);
                        if ((v & 1) == 0 || v < kSpitConfirmedValue) {
                            allConfirmed = false;
                            // Leaves only the callback: the other controllers' answers are still
                            // looked at and their flags set.
                            return;
                        }
                        spitConfirmed_[static_cast<size_t>(c)].store(true);
                        Log("ZRHC_GetHeadSpit ok on Vantrell[%d]!", c);
                    }).ok();
    return ok && allConfirmed ? 1 : 0;
}

int32_t HeadLink::ZRHC_SendTextSetting(const char (&text)[8], char number, char character) {
    ZRHC_Request frame(zrhc::kTextSetting);
    // All eight bytes are sent, a terminator included; the two single characters follow directly
    // at 4 + 8 = 12.
    frame.SetBytes(4, std::span(reinterpret_cast<const uint8_t*>(text), 8));
    const uint8_t tail[] = {static_cast<uint8_t>(number), static_cast<uint8_t>(character)};
    frame.SetBytes(12, tail);
    return LastAnswer(frame);
}

// Merges the status bits of the active controllers: 1 and 4 give 5. A failed request adds 0 and so
// goes unnoticed in the result. The controllers are asked one by one, each followed by a pause,
// the last included: three active ones mean three pauses of 250 ms.
int32_t HeadLink::HEAD_GetAllStatus() {
    if (host_.MachineHalted()) return 0;
    int32_t status = 0;
    for (int c = 0; c < kControllers; ++c) {
        if (activeHeads_[c].load() == 0) continue;
        status |= ZRHC_GetStatus(c);
        Pause(kStatusPause);
    }
    return status;
}
