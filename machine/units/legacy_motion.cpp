/*
 * Drives the motion board. In each cycle the input image is copied to the machine model, the axis
 * sequences run, the commands are written, at most one SDO request is served and board errors are
 * decoded. SendParameters, ReadStatus and Synchronize do not transfer anything themselves: they
 * set a request flag and wait until it is cleared, so they must not run on the cycle's own thread.
 * The status and parameter records are shared between both sides under recordsMutex_. Startup
 * makes its transfers directly, before any request is served, and Unload drops motion commands and
 * marks the unit unloaded.
 */
#include "machine/units/legacy_motion.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "devices/base/perf_counter.h"
#include "fieldbus/access/acc_dev.h"
#include "fieldbus/access/acc_manager.h"
#include "machine/model/model_sets.h"
#include "machine/model/plotter.h"
#include "machine/parms/machine_parameters.h"

namespace {

// Each digit is a field's width in bytes. The fields make 20 bytes, with the last error at offset
// 14 and the version at 18.
constexpr const char* kStatusLayout = "442222112";
// Record 1 opens with two twos and four ones, so its four-byte fields start at offset 8, its
// two-byte fields at 40 and its single bytes at 76. Both parameter layouts add up to 100 bytes,
// and byte 99, the last, is kRecordNumber.
constexpr const char* kParams1Layout = "22111144444444222222222222222222111111111111111111111111";
constexpr const char* kParams2Layout = "4444444444222222222222222222111111111111111111111111";
constexpr size_t kRecordNumber = 99;
constexpr int kParamsRetries = 4;
constexpr int64_t kParamsRetrySpacingMs = 50;
// A status record up to 49 ms old is taken as current; from 50 ms on ReadStatus asks for a new
// one.
constexpr int64_t kStatusFreshMs = 49;

// Status-record fields.
constexpr size_t kCarriageSpeedOffset = 4;
constexpr size_t kLastErrorOffset = 14;
constexpr size_t kVersionOffset = 18;

// Image bits of the cycle's copies.
namespace bit {
// Inputs and commands are separate images with their own numbering: 49 is the X maximum switch as
// an input and "Printing ON" as a command.
constexpr int kSafetyOff = 4, kFrontDoor = 10, kEmergency = 13, kErrorFlag = 30;
constexpr int kXHome = 40, kZHome = 41, kZMin = 42, kZMax = 43, kXMin = 48, kXMax = 49,
              kExtractionSensor = 50;
constexpr int kThermal = 51, kExtractionStop = 52, kFoldAbort = 53, kFoldPause = 54;
constexpr int kPrintingOn = 49, kStopFold = 50, kHeadsPower = 51, kExtraction = 11, kBeltHeater = 10;
constexpr int kWidener = 7, kDryer = 9, kResetDrivers = 47, kSdoHandshake = 42;
}  // namespace bit
// Counted in 16-bit words: the 64 status bits take words 0 to 3 and the four encoders words 4 to
// 11, which leaves word 12 for the last error.
constexpr int kLastErrorWord = 12, kFoldAbortWord = 14, kFoldPauseWord = 15;

// The cast truncates toward zero, so a setting of 2.9 is sent as 2.
int32_t PInt(const char* name) {
    return static_cast<int32_t>(parm::Value(name));
}

// Zero stays zero instead of being divided by. 2500 gives 40, and a value above 100000 gives 0.
int32_t Reciprocal(int32_t value) {
    return value != 0 ? 100000 / value : 0;
}

// The names of the status bits the board sends and the command bits it takes (null: unnamed).
const char* const kStatusNames[64] = {
    nullptr,           nullptr,          "Drives fault",    "External stop",
    "Safety devs off", "Fabric present", "Fold detected",   "Rear door open",
    "Z Ref.Done",      "X Ref.Done",     "Front door open", "Rear pause",
    "P.Roll status",   "Emergency",      "Enc.fetch ready", "Belt rev.but.",
    "Belt fwd.but.",   "P.Roll button",  "Z Homing",        "Z Jogging",
    "Z Moving",        "Capping down",   "Capping up",      "Y Jogging",
    "X Jogging",       "No parms",       nullptr,           "Exec/X Homing",
    "Y Moving",        "X Moving",       "Error flag",      nullptr,
    nullptr,           nullptr,          nullptr,           nullptr,
    nullptr,           nullptr,          nullptr,           "Capping up",
    "X home sensor",   "Z home sensor",  "Z min limit sw",  "Z max limit sw",
    "Speed -",         "Unwinder sens.", "Speed +",         "Pressure roll up",
    "X min limit sw",  "X max limit sw", "Extract.sensor",  "Thermal switch",
    "Extract.stop",    "Fold (Abort)",   "Fold (pause)",    "Wiper end",
    "Wiper home",      "Warning flag",   nullptr,           "Wiper down",
    nullptr,           nullptr,          nullptr,           "S Jogging",
};
// The position in the list is the bit number, so an unused bit keeps its null entry; dropping one
// would shift the names of the bits behind it.
const char* const kCommandNames[64] = {
    "Z Home",         "Z Jog Rev",       "Z Jog Fwd",       "Z Enable",    "Capping Enable", "Capping Pos",
    "X High Speed",   "Widener",         nullptr,           "Dryer",       "Belt heater",    "Extraction",
    "Washer",         "Pressure roll",   "X Jog Rev",       "X Jog Fwd",   "Reset error",    "Y Jog Speed -",
    "Y Jog Speed +",  "Y Keep Position", "Y Enable",        "X Enable",    "Wiper Jog",      "Encoder req.",
    "Y Rel. move",    "Y Abs. move",     "X Rel. move",     "X Abs. move", "Y Home",         "X Home",
    "Y Jog Rev",      "Y Jog Fwd",       "P.Roll Heater",   nullptr,       nullptr,          nullptr,
    "Wiper Water",    "Wiper down",      "Wiper end",       "Wiper home",  nullptr,          nullptr,
    nullptr,          "P.Roll fwd-rev",  "Washer water 1",  "S Home",      nullptr,          "Reset drivers",
    "Stop brush",     "Printing ON",     "Stop fold sens.", "Heads power", "Paper vacuum",   nullptr,
    "P.Roll move",    "Beeper",          "Red lamp",        "Yellow lamp", "Washer water 2", "Antifoam",
    "Capping unlock", "Wiper cycle",     nullptr,           "Z Abs. move",
};

// The caller must keep first + count within the 64 names.
void AddBits(std::vector<IOPoint>& points, const char* const (&names)[64], int first, int count) {
    for (int k = first; k < first + count; ++k) points.push_back({1, names[k]});
}

std::vector<IOPoint> MotionPoints() {
    std::vector<IOPoint> p;
    p.push_back({IOPoint::kGroup, "Status"});
    p.push_back({IOPoint::kFirstInputModule, nullptr});
    AddBits(p, kStatusNames, 0, 32);
    p.push_back({IOPoint::kGroup, "Status"});
    AddBits(p, kStatusNames, 32, 32);
    p.insert(p.end(), {{IOPoint::kFirstInputModule + 1, nullptr},
                       {-32, "Encoder X"},
                       {-32, "Encoder Y"},
                       {IOPoint::kFirstInputModule + 2, nullptr},
                       {-32, "Encoder S"},
                       {-32, "Encoder Z"},
                       {IOPoint::kFirstInputModule + 3, nullptr},
                       {-16, "Last error"},
                       {16, nullptr},
                       {-16, "Fold (abort)"},
                       {-16, "Fold (pause)"},
                       {IOPoint::kGroup, "Cmds"},
                       {IOPoint::kFirstOutputModule, nullptr}});
    AddBits(p, kCommandNames, 0, 32);
    p.push_back({IOPoint::kGroup, "Cmds"});
    AddBits(p, kCommandNames, 32, 32);
    // The two targets fill one module of 64 bits, and 24 + 4 + 36 bits fill the next.
    p.insert(p.end(), {{IOPoint::kFirstOutputModule + 1, nullptr},
                       {-32, "X target"},
                       {-32, "Y target"},
                       {IOPoint::kFirstOutputModule + 2, nullptr},
                       {24, nullptr},
                       {1, "Discharge bars"},
                       {1, "Keep X position"},
                       {1, "X fault check"},
                       {1, "Static bars"},
                       {36, nullptr},
                       {0, nullptr}});
    return p;
}

// A field of a parameter record and where its value comes from.
struct ParamField {
    // Offset and width have to match one field of the record's layout string.
    size_t offset;
    size_t width;
    // The plotter and the unit come as arguments because the tables are static and shared: a
    // captured this would stay that of the first caller.
    std::function<int32_t(const PLOTTER&, const Legacy_Motion_PLC&)> source;
};

// Packs the flow into two nibbles. The low one counts tens from 1 to 5, the high one counts the
// tens above 50, up to 5. A flow of 80 gives low 5 and high 3, so 0x35; 30 gives 0x03, and 0 still
// gives 0x01.
int32_t WaterFlowNibbles() {
    const int32_t flow = PInt("Settings.Washer.WaterFlow");
    const int32_t low = std::clamp(flow / 10, 1, 5);
    const int32_t high = std::clamp((flow - 50) / 10, 0, 5);
    return low | high << 4;
}

// Truncates twice: a resolution of 100000 gives 0.3 * 100000 / 25.4 = 1181, and 1181 / 500 = 2.
// Legacy models get 0.
int32_t ZCountsOfThreeTenths(const PLOTTER& p) {
    if (IsLegacyModel(p.modelId)) return 0;
    return static_cast<int32_t>(0.3 * parm::Value("Motion.CarriageHeight.EncoderResolution") / 25.4) / 500;
}

// The compensation is in percent and the result in thousandths: a factor of 2 with a compensation
// of 25 gives 2.5, sent as 2500.
int32_t Extraction() {
    const double k = parm::Value("Motion.Belt.KExtraction") *
                     (100 + parm::Value("Settings.Belt.ExtractionCompensation")) / 100;
    return static_cast<int32_t>(k * 1000);
}

}  // namespace

// ---- Construction ----

Legacy_Motion_PLC::Legacy_Motion_PLC(PLOTTER& plotter, ACC_MANAGER& manager, const char* variant,
                                     const char* driverName, int node, const char* spec)
    : LegacyUnit(plotter, manager, driverName, node, spec),
      motion3_(variant != nullptr && std::strstr(variant, "Motion3") != nullptr),
      status_(device, kStatusObject, kStatusSdoLength, kStatusLength, kStatusLayout, false),
      params1_(device, kParamsObject, kParamsSdoLength, kParamsLength, kParams1Layout, true),
      params2_(device, kParamsObject, kParamsSdoLength, kParamsLength, kParams2Layout, true) {
    prefix_ = motion3_ ? "Motion3step2" : "Motion1step2";
    const char* const axisNames[] = {"X", "Y", "Z", "S", "Wiper"};
    // The index order matters to DecodeBoardError, which takes the axis from a code's hundreds:
    // 1xx is X, 2xx Y, 3xx Z and 4xx S.
    for (int k = 0; k < 5; ++k) axes[static_cast<size_t>(k)].SetName(axisNames[k]);
    // Both records are written to the same object, and the number in byte 99 tells them apart. It
    // is set once here; UpdateParameterRecords has no entry for that byte.
    params1_.bytes[kRecordNumber] = 0;
    params2_.bytes[kRecordNumber] = 1;
    const std::vector<IOPoint> points = MotionPoints();
    // The size is passed in bytes, not in entries.
    SetIOList(points.data(), points.size() * sizeof(IOPoint));
    if (device != nullptr) device->SetIOList(points.data(), points.size() * sizeof(IOPoint));
    // A phase's names stand in the order of its state numbers, so a name put in the middle shifts
    // those behind it.
    xHome_.SetStates("Motion::X Home", {"IDLE", "START", "WAIT BEGIN", "WAIT END", "END", "ERROR"});
    xJog_.SetStates("Motion::X Jog", {"IDLE", "START", "WAIT BEGIN", "WAIT RELEASE", "WAIT END", "END"});
    xMove_.SetStates("Motion::X Move", {"IDLE", "INIT", "SET_PARMS", "START", "START2", "WAIT BEGIN",
                                        "WAIT END", "END", "ERROR"});
    yJog_.SetStates("Motion::Y Jog", {"IDLE", "START", "WAIT BEGIN", "WAIT RELEASE", "WAIT END", "END"});
    yMove_.SetStates("Motion::Y Move",
                     {"IDLE", "INIT", "SET_PARMS", "START", "WAIT BEGIN", "WAIT END", "END", "ERROR"});
    zHome_.SetStates("Motion::Z Home", {"IDLE", "START", "WAIT BEGIN", "WAIT END", "END"});
    zJog_.SetStates("Motion::Z Jog", {"IDLE", "START", "WAIT BEGIN", "WAIT RELEASE", "WAIT END", "END"});
    zMove_.SetStates("Motion::Z Move",
                     {"IDLE", "INIT", "SET_PARMS", "START", "WAIT BEGIN", "WAIT END", "END", "ERROR"});
    readEncoder_.SetStates("ReadEncoder", {"IDLE", "WAIT READY OFF", "SEND CMD", "WAIT", "END"});
}

Legacy_Motion_PLC::~Legacy_Motion_PLC() = default;

// ---- Configuration ----

int Legacy_Motion_PLC::SetConfig(const char* key, int32_t axis, int32_t value) {
    // The second value becomes 0, so KeepPosition set through this overload also sets the mode to
    // 0.
    return SetConfig(key, axis, value, 0);
}

// Missing values count as 0 and those after the third are ignored: {1, 5} becomes axis 1, value 5,
// second 0.
int Legacy_Motion_PLC::SetConfigValues(const char* key, std::span<const int32_t> values) {
    const auto at = [&](size_t k) { return k < values.size() ? values[k] : 0; };
    return SetConfig(key, at(0), at(1), at(2));
}

int Legacy_Motion_PLC::SetConfig(const char* key, int32_t axis, int32_t value, int32_t second) {
    // This key belongs to the unit and not to an axis, so it is tested before the axis check and
    // works with any axis argument.
    if (SameKey(key, "AdjustJogSpeed")) {
        adjustJogSpeed_ = value;
        return 1;
    }
    // Other axes and unknown keys have no effect, and the result is 1 on every path, so a caller
    // can't tell from it whether a value was stored.
    if (axis != kAxisX && axis != kAxisY) return 1;
    // Approach, MinThreshold and KeepPosition are only stored here. They enter record 1 at the
    // next UpdateParameterRecords and reach the board when that record is sent.
    PerAxis& a = perAxis_[static_cast<size_t>(axis)];
    if (SameKey(key, "Approach")) {
        a.approach = value;
    } else if (SameKey(key, "MinThreshold")) {
        a.minThreshold = value;
    } else if (SameKey(key, "CheckDriverFault")) {
        a.checkDriverFault = value;
    } else if (SameKey(key, "KeepPosition")) {
        a.keepPositionValue = value;
        a.keepPositionMode = second;
    }
    return 1;
}

bool Legacy_Motion_PLC::QueryText(const char* key, std::string& text, int) {
    // Only EncoderRange yields a text, "2147483647"; for another key the text is left empty and
    // the result is false.
    text.clear();
    if (SameKey(key, "EncoderRange")) text = std::to_string(QueryValue(key));
    return !text.empty();
}

int64_t Legacy_Motion_PLC::QueryValue(const char* key, const int32_t* args) const {
    if (SameKey(key, "EncoderRange")) return 0x7FFFFFFF;
    // The caller must pass four values here, in the order n, a, b, s; without args the result is
    // 0.
    if (SameKey(key, "AccDecRamp") && args != nullptr)
        return AccDecRampSum(args[0], args[1], args[2], args[3]);
    return 0;
}

// Adds up a ramp over the steps 0 to n: steps below s hold the sum at 0, steps below b add the
// constant b * a / 512, later ones add i * a / 512, and from step 512 on nothing is added. With n
// = 4, a = 512, b = 2 and s = 1 the steps add 0, 2, 2, 3 and 4, which gives 11. A negative n gives
// 0.
int32_t Legacy_Motion_PLC::AccDecRampSum(int32_t n, int32_t a, int32_t b, int32_t s) {
    const float step = static_cast<float>(a) / 512.0f;
    const float plateau = static_cast<float>(b) * step;
    float sum = 0;
    for (int32_t i = 0; i <= n; ++i) {
        if (i < s)
            sum = 0;
        else if (i < b)
            sum += plateau;
        else if (i < 512)
            sum += static_cast<float>(i) * step;
    }
    return static_cast<int32_t>(sum);
}

// ---- Records ----

std::array<uint8_t, Legacy_Motion_PLC::kStatusLength> Legacy_Motion_PLC::StatusRecord() const {
    // The lock keeps the copy whole while the cycle may be refilling the record; the caller gets
    // its own bytes.
    std::lock_guard lock(recordsMutex_);
    std::array<uint8_t, kStatusLength> copy{};
    std::copy(status_.bytes.begin(), status_.bytes.end(), copy.begin());
    return copy;
}

std::array<uint8_t, Legacy_Motion_PLC::kParamsLength> Legacy_Motion_PLC::ParamsRecord(int record) const {
    std::lock_guard lock(recordsMutex_);
    // Any number other than 2 returns record 1.
    const LegacyRecord& r = record == 2 ? params2_ : params1_;
    std::array<uint8_t, kParamsLength> copy{};
    std::copy(r.bytes.begin(), r.bytes.end(), copy.begin());
    return copy;
}

// The fields of both records that come from settings, axis records and the unit's own values; the fields
// the moves write are left to them.
std::pair<bool, bool> Legacy_Motion_PLC::UpdateParameterRecords() {
    using F = ParamField;
    // Inside this function parm is the lambda, yet parm::Value still finds the namespace, because
    // a name before :: is looked up among namespaces and types only. The lambda keeps just the
    // pointer, so it needs a string literal that outlives the static tables.
    const auto parm = [](const char* name) {
        return [name](const PLOTTER&, const Legacy_Motion_PLC&) { return PInt(name); };
    };
    const auto fixed = [](int32_t value) {
        return [value](const PLOTTER&, const Legacy_Motion_PLC&) { return value; };
    };
    // Built at the first call and kept. Bytes without an entry, such as 16 to 27 and 48 to 51, are
    // not touched by an update.
    static const std::vector<F> kRecord1 = {
        {0, 2, [](const PLOTTER& p, const Legacy_Motion_PLC&) { return p.foldPauseLevel.load(); }},
        {2, 2, [](const PLOTTER& p, const Legacy_Motion_PLC&) { return p.foldAbortLevel.load(); }},
        {4, 1, parm("Settings.Belt.StaticBarsTimeout")},
        {5, 1,
         [](const PLOTTER&, const Legacy_Motion_PLC&) {
             // Scaled so that 100 percent becomes 124, truncated: 50 gives 62.
             return PInt("Status.ElectrostaticBars.Power") * 124 / 100;
         }},
        {6, 1, [](const PLOTTER& p, const Legacy_Motion_PLC&) { return ZCountsOfThreeTenths(p); }},
        {7, 1, [](const PLOTTER&, const Legacy_Motion_PLC&) { return WaterFlowNibbles(); }},
        {8, 4, fixed(0)},
        {12, 4, fixed(0)},
        {28, 4, [](const PLOTTER&, const Legacy_Motion_PLC& u) { return u.axes[0].upperLimit.load(); }},
        {32, 4, [](const PLOTTER&, const Legacy_Motion_PLC& u) { return u.axes[0].lowerLimit.load(); }},
        {36, 4, [](const PLOTTER&, const Legacy_Motion_PLC&) { return Extraction(); }},
        {40, 2, [](const PLOTTER&, const Legacy_Motion_PLC& u) { return u.perAxis_[0].approach.load(); }},
        {42, 2, [](const PLOTTER&, const Legacy_Motion_PLC& u) { return u.perAxis_[1].approach.load(); }},
        {46, 2,
         [](const PLOTTER&, const Legacy_Motion_PLC& u) { return Reciprocal(u.axes[1].moveDeceleration); }},
        {52, 2,
         [](const PLOTTER&, const Legacy_Motion_PLC& u) { return u.perAxis_[1].keepPositionMode.load(); }},
        {54, 2,
         [](const PLOTTER&, const Legacy_Motion_PLC& u) { return u.perAxis_[1].keepPositionValue.load(); }},
        {56, 2, [](const PLOTTER&, const Legacy_Motion_PLC& u) { return u.axes[0].jogSpeed.load(); }},
        {58, 2, [](const PLOTTER&, const Legacy_Motion_PLC& u) { return u.axes[1].jogSpeed.load(); }},
        {62, 2,
         [](const PLOTTER&, const Legacy_Motion_PLC& u) { return Reciprocal(u.axes[1].moveAcceleration); }},
        {64, 2, [](const PLOTTER&, const Legacy_Motion_PLC& u) { return u.axes[0].homeHighSpeed.load(); }},
        {66, 2, [](const PLOTTER&, const Legacy_Motion_PLC& u) { return u.axes[0].homeLowSpeed.load(); }},
        {70, 2, parm("Settings.Belt.PressureRollTimeout")},
        {72, 2, fixed(0)},
        {74, 2, parm("Settings.Belt.HeatersTimeout")},
        {76, 1, fixed(0)},
        {77, 1, [](const PLOTTER&, const Legacy_Motion_PLC& u) { return u.perAxis_[0].minThreshold.load(); }},
        {78, 1, [](const PLOTTER&, const Legacy_Motion_PLC& u) { return u.perAxis_[1].minThreshold.load(); }},
        {79, 1, fixed(0)},
        {80, 1, fixed(100)},
        {81, 1, parm("Settings.Belt.DryerPower")},
        {82, 1, parm("Motion.Belt.UnwinderSpeed")},
        {83, 1, parm("Motion.Belt.WinderSpeed")},
        {84, 1, [](const PLOTTER& p, const Legacy_Motion_PLC&) { return p.foldSensibility.load(); }},
        {85, 1,
         [](const PLOTTER&, const Legacy_Motion_PLC&) { return PInt("Status.Extraction") == 1 ? 1 : 0; }},
    };
    // Like record 1, but filled only for the Motion3 variant. Bytes 32 to 39 have no entry and
    // keep their content.
    static const std::vector<F> kRecord2 = {
        {0, 4, fixed(0)},
        {4, 4, parm("Motion.PressureRoll.MaxRange")},
        {8, 4, parm("Motion.PressureRoll.MinRange")},
        {12, 4, parm("Motion.PressureRoll.StopMargin")},
        {16, 4, parm("Motion.PressureRoll.StartMargin")},
        {20, 4,
         [](const PLOTTER&, const Legacy_Motion_PLC&) {
             // Sent in hundredths, so that 1.5 becomes 150.
             return static_cast<int32_t>(parm::Value("Motion.PressureRoll.Kspeed") * 100);
         }},
        {24, 4, parm("Motion.PressureRoll.ReturnSpeed")},
        {28, 4, parm("Motion.PressureRoll.SlowSpeed")},
        {40, 2, parm("Motion.PressureRoll.ReturnSpeedInc")},
        {42, 2, parm("Motion.PressureRoll.ReturnSpeedDec")},
        {44, 2,
         [](const PLOTTER&, const Legacy_Motion_PLC&) {
             // Sent in tenths, so that 2.5 becomes 25.
             return static_cast<int32_t>(parm::Value("Motion.PressureRoll.PendulumSpeed") * 10);
         }},
    };
    // Put has to stand left of ||: the other way round, the first changed field would keep all
    // later ones from being written.
    const auto update = [&](LegacyRecord& record, const std::vector<F>& fields) {
        bool changed = false;
        for (const F& f : fields)
            changed = record.Put(f.offset, f.width, f.source(plotter_, *this)) || changed;
        return changed;
    };
    // Held for both updates, so that a transfer in the cycle can't send a half-filled record.
    std::lock_guard lock(recordsMutex_);
    const bool first = update(params1_, kRecord1);
    // Without Motion3 the second record is neither filled nor reported as changed, which keeps
    // SendParameters from requesting it.
    const bool second = motion3_ && update(params2_, kRecord2);
    return {first, second};
}

bool Legacy_Motion_PLC::SendParameters() {
    if (Unloaded()) return true;
    const auto [first, second] = UpdateParameterRecords();
    // The records go one after the other: record 2 is requested only after the request for record
    // 1 was cleared.
    if (first) {
        params1Request = 1;
        if (!WaitCleared(params1Request, 10, 100)) return false;
    }
    if (second) {
        params2Request = 1;
        if (!WaitCleared(params2Request, 10, 100)) return false;
    }
    return true;
}

bool Legacy_Motion_PLC::ReadStatus() {
    if (Unloaded()) return true;
    const int64_t now = dev::CountsToMs(dev::PerfCounter());
    if (now - lastStatusReadMs_ <= kStatusFreshMs) return true;
    if (logFlags > 3) Log("ReadStatus");
    statusRequest = 1;
    if (!WaitCleared(statusRequest, 1, 1000)) return false;
    {
        // The cycle's transfer writes this record, so even a single field is read under the lock.
        std::lock_guard lock(recordsMutex_);
        plotter_.legacy.carriageSpeed = status_.Get(kCarriageSpeedOffset, 4);
    }
    // The time is taken again after the wait, so the record's age counts from the finished read
    // and not from the request.
    lastStatusReadMs_ = dev::CountsToMs(dev::PerfCounter());
    return true;
}

bool Legacy_Motion_PLC::Synchronize() {
    if (Unloaded()) return true;
    encoderRequest = 1;
    return WaitCleared(encoderRequest, 1, 2000);
}

// ---- The cycle ----

void Legacy_Motion_PLC::Execute() {
    // The inputs come first so that the sequences act on this cycle's switches and not on those of
    // the cycle before.
    CopyInputs();
    RunSequences();
    WriteOutputs();
    ServeSdoRequests();
    if (device != nullptr) HandleBoardErrors();
}

void Legacy_Motion_PLC::CopyInputs() {
    PLOTTER& p = plotter_;
    p.haltInput = GetRxBit(bit::kEmergency);
    // Inverted: haltCommand is 0 while the front door bit is set and 1 otherwise.
    p.haltCommand = GetRxBit(bit::kFrontDoor) ? 0 : 1;
    p.statusBytes[0] = GetRxBit(bit::kSafetyOff);
    // The X switches are kept twice, in the unit's own axis record and in the machine's xAxis;
    // both must be fed from the same bits.
    ZRFaxis& x = axes[kAxisX];
    x.switches[kSwHome] = GetRxBit(bit::kXHome);
    x.switches[kSwNegLimit] = GetRxBit(bit::kXMin);
    x.switches[kSwPosLimit] = GetRxBit(bit::kXMax);
    p.xAxis.home.value = GetRxBit(bit::kXHome);
    p.xAxis.negLimit.value = GetRxBit(bit::kXMin);
    p.xAxis.posLimit.value = GetRxBit(bit::kXMax);
    p.zAxis.home.value = GetRxBit(bit::kZHome);
    p.zAxis.negLimit.value = GetRxBit(bit::kZMin);
    p.zAxis.posLimit.value = GetRxBit(bit::kZMax);
    p.mediaFeed.foldAbortLatch.value = GetRxBit(bit::kFoldAbort);
    p.mediaFeed.foldPauseLatch.value = GetRxBit(bit::kFoldPause);
    p.mediaFeed.foldAbortLevel.SetValue(GetRxWord16(kFoldAbortWord));
    p.mediaFeed.foldPauseLevel.SetValue(GetRxWord16(kFoldPauseWord));
    p.legacy.extractionSensor.value = GetRxBit(bit::kExtractionSensor);
    p.legacy.extractionStop.value = GetRxBit(bit::kExtractionStop);
    p.haltStatus.value = GetRxBit(bit::kThermal);
}

void Legacy_Motion_PLC::RunSequences() {
    ReadEncoderStep();
    ButtonsStep();
    PressureRollStep();
    WasherSignals();
    WiperStep();
    LampsStep();
    CappingStep();
    XGroup();
    YGroup();
    ZGroup();
}

void Legacy_Motion_PLC::WriteOutputs() {
    const PLOTTER& p = plotter_;
    SetTxBit(bit::kPrintingOn, p.printingOn.Get());
    SetTxBit(bit::kHeadsPower, p.requests.headsPower);
    SetTxBit(bit::kStopFold, false);
    SetTxBit(bit::kExtraction, p.requests.extraction != 0);
    SetTxBit(bit::kBeltHeater, p.requests.beltHeater != 0);
    SetTxBit(bit::kWidener, p.requests.widener != 0);
    SetTxBit(bit::kDryer, p.requests.dryer != 0);
    SetTxBit(bit::kResetDrivers, p.legacy.resetRequest != 0);
}

// One SDO request per cycle: the first parameter record, the second, the status record.
void Legacy_Motion_PLC::ServeSdoRequests() {
    SetTxBit(bit::kSdoHandshake, false);
    // While record 1 is requested, the other requests wait, even in cycles that only let the retry
    // spacing pass. An empty lastFailureMs_ means that no attempt has failed yet, so the record
    // goes out at once.
    if (params1Request) {
        const int64_t now = dev::CountsToMs(dev::PerfCounter());
        if (!lastFailureMs_ || now - *lastFailureMs_ >= kParamsRetrySpacingMs) TransmitParams(1);
    } else if (params2Request) {
        // Record 2 has no spacing: after a timeout it is tried again in the next cycle in which
        // record 1 is not requested.
        TransmitParams(2);
    } else if (statusRequest) {
        bool read;
        {
            std::lock_guard lock(recordsMutex_);
            read = status_.Transfer();
        }
        if (!read)
            RaiseKeptFieldbusError();
        else if (logFlags > 4)
            Log("SDO Status Request Done");
        statusRequest = 0;
    }
}

// Writes a parameter record; a transfer that timed out is tried again (record 1 after 50 ms), four times
// in all, before 414 is raised.
bool Legacy_Motion_PLC::TransmitParams(int record) {
    std::atomic<uint8_t>& request = record == 1 ? params1Request : params2Request;
    bool written;
    {
        std::lock_guard lock(recordsMutex_);
        written = (record == 1 ? params1_ : params2_).Transfer();
    }
    if (written) {
        if (logFlags != 0) Log("SDO TransmitUnitParameters(%d) Done", record);
    } else if (manager_.LastError().value1 == kSdoRetriedValue) {
        // The manager's error is reset before each retry, and the request stays set, which brings
        // the cycle back here.
        manager_.ResetError();
        ++retries_;
        Log("SDO TransmitUnitParameters(%d) failed=%d", record, retries_);
        // Failures 1 to 3 leave with the request standing. The fourth falls through, raises the
        // error and gives the request up.
        if (retries_ < kParamsRetries) {
            if (record == 1) lastFailureMs_ = dev::CountsToMs(dev::PerfCounter());
            return false;
        }
        RaiseSystemError(kErrParamsTransfer);
    } else {
        RaiseKeptFieldbusError();
    }
    // Reached after a success, after the last retry and after any other error: the request ends,
    // and the next one starts with a fresh count and without spacing.
    retries_ = 0;
    lastFailureMs_.reset();
    request = 0;
    return written;
}

// While the board shows its error flag: the jog requests end; the first cycle of the episode decodes the
// code; every cycle keeps the machine's error-pending byte set, which runs the reset handshake.
void Legacy_Motion_PLC::HandleBoardErrors() {
    std::atomic<uint8_t>& pending = plotter_.legacy.motionErrorPending;
    if (GetRxBit(bit::kErrorFlag)) {
        // Repeated in every cycle of the episode, so a jog requested meanwhile is dropped as well.
        SetFlag(kAxisX, kFlagJog, 0);
        SetFlag(kAxisY, kFlagJog, 0);
        if (!errorEpisode_) {
            errorEpisode_ = true;
            // The code comes with the cyclic image, so no SDO read is needed. It is stored in the
            // status record too, where StatusRecord shows it.
            const uint16_t code = GetRxWord16(kLastErrorWord);
            {
                std::lock_guard lock(recordsMutex_);
                status_.Put(kLastErrorOffset, 2, code);
            }
            DecodeBoardError(code);
        }
        pending = 1;
    } else {
        errorEpisode_ = false;
    }
    // Kept outside the flag test so that a handshake already begun runs on after the board has
    // dropped its flag.
    if (pending) ResetHandshake(pending, handshakeState_, 0, 1);
}

// The board's code e names the axis e / 100 - 1. A code that names no axis record of the unit is raised
// on the unit as a whole.
void Legacy_Motion_PLC::DecodeBoardError(int e) {
    // 207 gives axis 1 and low 7. A code below 100 gives axis -1, which RaiseAxis turns into an
    // error of the whole unit.
    const int a = e / 100 - 1;
    const int low = e % 100;
    switch (e) {
        case 3:
            return RaiseAxis(kAxisX, 508, e);
        case 4:
            return RaiseAxis(kAxisY, 508, e);
        case 22:
            return RaiseAxis(kAxisZ, 508, e);
        case 59:
            return RaiseAxis(kAxisS, 508, e);
        // These codes raise nothing. They must be caught before the rules below, where 111 would
        // otherwise end as an error of axis 0.
        case 30:
        case 111:
        case 112:
        case 117:
        case 118:
        case 211:
        case 212:
        case 311:
        case 312:
        case 317:
        case 318:
        case 417:
        case 418:
            return;
        default:
            break;
    }
    // Tested before the general rule, which would take the hundreds for axis 4: 512 is raised as
    // code 2 with sub-code 12.
    if (e >= 501 && e <= 599) return SetError(kErrorUnit, 2, e - 500, 0);
    // 102 raises 512 on axis 0 with sub-codes 2 and 102, 208 raises 514 on axis 1 with 1, and 315
    // raises 511 on axis 2.
    if (e >= 100 && e < 400) {
        if (low == 1 || low == 2) return RaiseAxis(a, 512, low, e);
        if (low == 7 || low == 8) return RaiseAxis(a, 514, low - 7);
        if (low == 15) return RaiseAxis(a, 511, e);
    }
    // What no rule took keeps its full code: 245 is raised on axis 1 with 245 as the sub-code.
    RaiseAxis(a, kErrorUnit, e);
}

void Legacy_Motion_PLC::RaiseAxis(int axis, int32_t code, int32_t sub1, int32_t sub2) {
    if (ValidAxis(axis))
        SetAxisError(axis, code, sub1, sub2, 0);
    else
        SetError(code, sub1, sub2, 0);
}

// ---- Start-up and end ----

int Legacy_Motion_PLC::Startup() {
    // Cleared first, so that a unit can be started again after Unload.
    unloaded_ = false;
    bool read;
    {
        std::lock_guard lock(recordsMutex_);
        read = status_.Transfer();
    }
    if (!read) return kStartupDeviceInit;
    // StatusRecord takes recordsMutex_ itself, so it is called only after the block above has
    // released it. The version's low byte comes first: 0x34, 0x12 gives 0x1234.
    const int version =
        static_cast<uint16_t>(StatusRecord()[kVersionOffset] | StatusRecord()[kVersionOffset + 1] << 8);
    // An outcome other than kNoUpdate ends the start-up before any parameter is written.
    if (const int update = UpdateFirmware(version, "Updating motion unit..."); update != kNoUpdate)
        return update;
    SetVersionText(version);
    // The result is ignored, because the records below are sent whether or not a field changed.
    UpdateParameterRecords();
    for (int record = 1; record <= (motion3_ ? 2 : 1); ++record) {
        bool written;
        {
            std::lock_guard lock(recordsMutex_);
            written = (record == 1 ? params1_ : params2_).Transfer();
        }
        // No retry here: one failed write ends the start-up. After a good write the record's
        // request is cleared, since the board already has the values.
        if (!written) return kStartupDeviceInit;
        (record == 1 ? params1Request : params2Request) = 0;
        if (logFlags != 0) Log("First SDO TransmitUnitParameters(%d) Done", record);
    }
    // The handshake and both wiper sequences go back to their first state, so that a repeated
    // start-up does not resume one halfway.
    handshakeState_ = 10;
    wiperCycleState_ = 10;
    wiperMoveState_ = 10;
    ResetAllTimers();
    return 0;
}

void Legacy_Motion_PLC::Unload() {
    // By kCommandNames these are the jog bits of X, Y and Z, "Z Home" and the beeper, so no jog
    // command is left standing in the output image.
    if (device != nullptr)
        for (int b : {31, 30, 2, 1, 15, 14, 0, 55}) SetTxBit(b, false);
    unloaded_ = true;
    if (logFlags >= 3) Log("Unload");
}
