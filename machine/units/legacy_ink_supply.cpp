/*
 * Runs one ink-supply board. In each cycle the input image goes into the machine's ink image, the
 * machine's signals go into the output image, and two SDO records carry the rest. SendParameters
 * only changes the parameter record and sets inkParamsRequest; Execute makes the transfer and
 * clears the request, with recordsMutex_ guarding the records between the threads. Startup reads
 * the version and hardware kind and writes the parameters once. A board error is looked up in the
 * status record once per episode and then acknowledged through the reset handshake.
 */
#include "machine/units/legacy_ink_supply.h"

#include <cstdio>
#include <cstring>

#include "fieldbus/access/acc_dev.h"
#include "fieldbus/access/acc_manager.h"
#include "frameworklib/parms/zrf_parm.h"
#include "machine/model/plotter.h"

namespace {

// Each digit is a field's width in bytes: 24 ones and two twos make the 28 bytes of kStatusLength,
// with the last error at 24 and the version at 26.
constexpr const char* kStatusLayout = "11111111111111111111111122";
// Six fours, 19 twos and 26 ones make the 88 bytes of kParamsLength, so the single bytes start at
// 62 with the channel bytes.
constexpr const char* kParamsLayout = "444444222222222222222222211111111111111111111111111";
constexpr int kParamsFailuresBeforeError = 4;
constexpr int kStatusReadAttempts = 3;

// Status-record fields.
constexpr size_t kHardwareKind = 23, kLastError = 24, kVersion = 26;
// Parameter-record fields.
constexpr size_t kUvPositions = 8, kFixed1600 = 58, kUvPower = 60, kChannelBytes = 62, kOne = 85, kZero = 86;

// Bits of the image.
constexpr int kResetEncoder = 12, kUvLeft = 13, kUvRight = 14, kWiperWater = 15, kPrintingOn = 25;
constexpr int kSpareOutput = 26, kSaveConfig = 27, kAuxOutput = 79, kErrorFlag = 30;
// These are the bits of channel 0; the channel number is subtracted, so main tank bits run from 24
// down to 17.
constexpr int kLastMainTank = 24, kSecondaryLow = 55, kSecondaryMax = 63;
// Channels 0 to 7 take timer slots 11 to 18, clear of the two reset slots.
constexpr int kFirstInkSlot = 11;
constexpr int kResetAckSlot = 28, kResetWaitSlot = 29;

// The values follow the order of the state names given to resetPhase_ in the constructor; both
// lists must change together.
enum ResetState : int { kIdle, kAwaitSet, kAwaitAck };

// The ink-supply hardware type by the board's kind; -1: the kind changes nothing.
int HardwareType(int kind) {
    switch (kind) {
        case 0:
            return 6;
        case 4:
            return 5;
        case 5:
            return 4;
        case 6:
            return 3;
        case 9:
            return 2;
        case 10:
            return 1;
        default:
            return -1;
    }
}

// Eight per-channel bytes packed with channel 0 in the most significant bit.
uint8_t Pack(const Bytes<8>& row, bool complement = false) {
    // Channels 0 and 2 set give 0x80 | 0x20 = 0xA0; with complement the same row gives 0x5F.
    uint8_t packed = 0;
    for (size_t k = 0; k < 8; ++k)
        if ((row[k] != 0) != complement) packed |= static_cast<uint8_t>(0x80 >> k);
    return packed;
}

}  // namespace

Legacy_InkSupply_PLC::Legacy_InkSupply_PLC(PLOTTER& plotter, ACC_MANAGER& manager, const char* variant,
                                           const char* driverName, int node, const char* spec)
    : LegacyUnit(plotter, manager, driverName, node, spec),
      status_(device, kStatusObject, kStatusSdoLength, kStatusLength, kStatusLayout, false),
      params_(device, kParamsObject, kParamsSdoLength, kParamsLength, kParamsLayout, true) {
    prefix_ =
        variant != nullptr && std::strstr(variant, "InkSupply3") != nullptr ? "InkSupply3" : "InkSupply";
    resetPhase_.SetStates("Reset InkSupply", {"IDLE", "ATTESA SET", "ATTESA ACK"});
    // The I/O description table: the status, the pressures, temperature and humidity, the last error,
    // the commands and the valves.
    const auto named = [&](const char* format, int k) {
        char text[32];
        std::snprintf(text, sizeof text, format, k);
        pointNames_.emplace_back(text);
    };
    // All 13 rows of eight names must exist before the first c_str() is taken below: a growing
    // vector moves its strings, and short ones hold their text inside, so earlier pointers would
    // dangle. Rows 0 to 10 run from channel 8 down to 1, rows 11 and 12 from 1 up to 8.
    for (int k = 8; k >= 1; --k) named("Ink %d loading", k);
    for (int k = 8; k >= 1; --k) named("MainTank %d low", k);
    for (int k = 8; k >= 1; --k) named("2ndTank %d low", k);
    for (int k = 8; k >= 1; --k) named("2ndTank %d max", k);
    for (int k = 8; k >= 1; --k) named("Neg. Press. %d", k);
    for (const char* row :
         {"Ink %d Vp", "MainTank %d pres", "Ink %d Vd", "Ink %d Vn", "Ink %d Vi", "Ink %d Vr"})
        for (int k = 8; k >= 1; --k) named(row, k);
    for (const char* row : {"Ink %d load", "Ink %d cap.pump"})
        for (int k = 1; k <= 8; ++k) named(row, k);
    // Row 1, position 7 is entry 15, "MainTank 1 low".
    const auto name = [&](size_t row, int k) {
        return pointNames_[row * 8 + static_cast<size_t>(k)].c_str();
    };
    std::vector<IOPoint> p{{IOPoint::kGroup, "Status"}, {IOPoint::kFirstInputModule, nullptr}};
    for (int k = 0; k < 8; ++k) p.insert(p.end(), {{1, name(0, k)}, {1, nullptr}});
    // Bit 16 is unnamed, the main tanks take bits 17 to 24, and five unnamed bits then put "Error
    // flag" on bit 30, which is kErrorFlag.
    p.push_back({1, nullptr});
    for (int k = 0; k < 8; ++k) p.push_back({1, name(1, k)});
    p.insert(p.end(),
             {{5, nullptr}, {1, "Error flag"}, {1, nullptr}, {IOPoint::kGroup, "Status"}, {16, nullptr}});
    for (int k = 0; k < 8; ++k) p.push_back({1, name(2, k)});
    for (int k = 0; k < 8; ++k) p.push_back({1, name(3, k)});
    // The 64 bits before fill bytes 0 to 7, so the pressures take bytes 8 to 15 with channel 1
    // last; CopyAnalogValues therefore reads 15 - k.
    p.push_back({IOPoint::kFirstInputModule + 1, nullptr});
    for (int k = 0; k < 8; ++k) p.push_back({-8, name(4, k)});
    p.insert(p.end(), {{IOPoint::kFirstInputModule + 2, nullptr},
                       {-8, "Temperature"},
                       {-8, "Humidity"},
                       {-16, "Unused?"},
                       {-32, "Encoder"},
                       {IOPoint::kFirstInputModule + 3, nullptr},
                       {-32, "last error"},
                       {32, nullptr},
                       {IOPoint::kGroup, "Cmds"},
                       {IOPoint::kFirstOutputModule, nullptr}});
    // Eight valve bits and four unnamed ones put "Reset encoder" on output bit 12, matching
    // kResetEncoder.
    for (int k = 0; k < 8; ++k) p.push_back({1, name(5, k)});
    p.insert(p.end(), {{4, nullptr},
                       {1, "Reset encoder"},
                       {1, "UV lamp SX"},
                       {1, "UV lamp DX"},
                       {1, "Wiper water"},
                       {1, "Reset error"}});
    for (int k = 0; k < 8; ++k) p.push_back({1, name(6, k)});
    p.insert(
        p.end(),
        {{1, "Printing ON"}, {1, nullptr}, {1, "Save config."}, {4, nullptr}, {IOPoint::kGroup, "Valves"}});
    for (size_t row = 7; row <= 8; ++row)
        for (int k = 0; k < 8; ++k) p.push_back({1, name(row, k)});
    p.push_back({IOPoint::kGroup, "Valves"});
    for (size_t row = 9; row <= 10; ++row)
        for (int k = 0; k < 8; ++k) p.push_back({1, name(row, k)});
    p.insert(p.end(), {{IOPoint::kGroup, "Cmds"}, {IOPoint::kFirstOutputModule + 1, nullptr}, {16, nullptr}});
    for (size_t row = 11; row <= 12; ++row)
        for (int k = 0; k < 8; ++k) p.push_back({1, name(row, k)});
    p.push_back({0, nullptr});
    SetIOList(p.data(), p.size() * sizeof(IOPoint));
    if (device != nullptr) device->SetIOList(p.data(), p.size() * sizeof(IOPoint));
}

Legacy_InkSupply_PLC::~Legacy_InkSupply_PLC() = default;

// The copy is made under the lock so that a caller never sees a record half updated.
std::array<uint8_t, Legacy_InkSupply_PLC::kParamsLength> Legacy_InkSupply_PLC::ParamsRecord() const {
    std::lock_guard lock(recordsMutex_);
    std::array<uint8_t, kParamsLength> copy{};
    std::copy(params_.bytes.begin(), params_.bytes.end(), copy.begin());
    return copy;
}

// ---- Parameters ----

bool Legacy_InkSupply_PLC::UpdateParameterRecord() {
    const PLOTTER& p = plotter_;
    std::lock_guard lock(recordsMutex_);
    bool changed = false;
    // Put has to stand left of ||: the other way round, the first changed field would
    // short-circuit the later ones and leave them unwritten.
    for (size_t k = 0; k < kChannels; ++k)
        changed = params_.Put(kChannelBytes + k, 1, p.legacy.inkChannels[k]) || changed;
    // Percent becomes a 12-bit value, truncated: 50 gives 204750 / 100 = 2047 and 100 gives 4095.
    changed = params_.Put(kUvPower, 2, p.legacyInk.uvPower * 4095 / 100) || changed;
    for (size_t k = 0; k < 4; ++k)
        changed = params_.Put(kUvPositions + 4 * k, 4, p.legacyInk.uvPositions[k]) || changed;
    return changed;
}

// Returns at once when no field changed. It must not run on the thread of Execute, which has to
// clear the request while this waits.
bool Legacy_InkSupply_PLC::SendParameters() {
    if (!UpdateParameterRecord()) return true;
    inkParamsRequest = 1;
    return WaitCleared(inkParamsRequest, 10, 100);
}

// A failed transfer counts; the fourth failure in a row raises 414 once, and a success starts the count
// anew.
bool Legacy_InkSupply_PLC::TransferParameters() {
    if (!present_) return true;
    bool written;
    {
        std::lock_guard lock(recordsMutex_);
        // The constants are put here and not in UpdateParameterRecord, so they don't count as a
        // change there.
        params_.Put(kFixed1600, 2, 1600);
        params_.Put(kOne, 1, 1);
        params_.Put(kZero, 1, 0);
        for (size_t k = 0; k < kChannels; ++k)
            params_.Put(kChannelBytes + k, 1, plotter_.legacy.inkChannels[k]);
        written = params_.Transfer();
    }
    if (written) {
        paramsFailures_ = 0;
        if (logFlags != 0) Log("SDO TransmitInkSupplyParameters Done");
        return true;
    }
    // Only this error value is counted; any other is raised at once. Both paths return false, so a
    // request from SendParameters stays set and the next cycle tries again.
    if (manager_.LastError().value1 != kSdoRetriedValue) {
        RaiseKeptFieldbusError();
        return false;
    }
    manager_.ResetError();
    ++paramsFailures_;
    if (logFlags != 0) Log("SDO TransmitInkSupplyParameters failed=%d", paramsFailures_);
    if (paramsFailures_ == kParamsFailuresBeforeError) RaiseSystemError(kErrParamsTransfer);
    return false;
}

// ---- The cycle ----

void Legacy_InkSupply_PLC::Execute() {
    LegacyInkImage& ink = plotter_.legacyInk;
    ink.running = 1;
    SetTxBit(kResetEncoder, ink.resetEncoder != 0);
    const bool uv = ink.uvEnabled != 0 && ink.uvPower != 0;
    SetTxBit(kUvLeft, uv && ink.uvLeftOn != 0);
    SetTxBit(kUvRight, uv && ink.uvRightOn != 0);
    CopyInputs();
    WriteOutputs();
    CopyAnalogValues();
    if (inkParamsRequest && TransferParameters()) inkParamsRequest = 0;
    if (present_) HandleBoardErrors();
}

void Legacy_InkSupply_PLC::CopyInputs() {
    LegacyInkImage& ink = plotter_.legacyInk;
    // The input is inverted: bit 24 clear gives inkLow[0] = 1.
    for (size_t k = 0; k < 4; ++k) ink.inkLow[k] = GetRxBit(kLastMainTank - static_cast<int>(k)) ? 0 : 1;
    // With a nonzero parameter four switches serve eight channels in mirror order: 0 also sets 7,
    // 1 sets 6, 2 sets 5 and 3 sets 4. Otherwise channels 4 to 7 read their own bits 20 to 17.
    const bool mirrored = ZRFparm::Find("InkSupply.NumberOftanks").Value() != 0;
    for (size_t k = 0; k < 4; ++k) {
        if (mirrored)
            ink.inkLow[7 - k] = ink.inkLow[k].load();
        else
            ink.inkLow[4 + k] = GetRxBit(kLastMainTank - 4 - static_cast<int>(k)) ? 0 : 1;
    }
    for (size_t k = 0; k < kChannels; ++k) {
        const int channel = static_cast<int>(k);
        ink.loading[k] = GetRxBit(2 * channel);
        // A low tank counts as empty only after inkReserveTime; a cycle that is not low restarts
        // the channel's timer. This needs all eight inkLow values, so it follows the loops above.
        if (ink.inkLow[k] == 0) {
            ink.inkEmpty[k] = 0;
            LegacyTimerReset(kFirstInkSlot + channel);
        } else if (LegacyTimerElapsed(ink.inkReserveTime, kFirstInkSlot + channel)) {
            ink.inkEmpty[k] = 1;
        }
        ink.secondaryLow[k] = GetRxBit(kSecondaryLow - channel);
        ink.secondaryMax[k] = GetRxBit(kSecondaryMax - channel);
    }
}

void Legacy_InkSupply_PLC::WriteOutputs() {
    const PLOTTER& p = plotter_;
    const LegacyInkImage& ink = p.legacyInk;
    SetTxBit(kSaveConfig, ink.startupCountdown != 0);
    SetTxBit(kPrintingOn, ink.printingOn != 0);
    SetTxBit(kSpareOutput, false);
    SetTxBit(kWiperWater, ink.wiperWater != 0);
    SetTxBit(kAuxOutput, ink.auxOutput != 0);
    for (int k = 0; k < kChannels; ++k)
        SetTxBit(kLastMainTank - k, ink.mainTankPressure[static_cast<size_t>(k)] != 0);
    SetTxByte(0, Pack(ink.vp));
    SetTxByte(4, Pack(ink.vd));
    SetTxByte(5, Pack(ink.vn));
    SetTxByte(6, Pack(ink.vi));
    SetTxByte(7, Pack(ink.vr));
    SetTxByte(10, Pack(ink.load, true));
    SetTxByte(11, Pack(p.legacy.cappingPumps));
}

void Legacy_InkSupply_PLC::CopyAnalogValues() {
    LegacyInkImage& ink = plotter_.legacyInk;
    // The first step is in integers: raw 99 gives 10890 / 100 = 108. With a range maximum of 100
    // that is 108 * 100 / 255 = 42.35, and the added 0.5 makes the cast round to 42.
    const int scaled = GetRxByte(16) * 110 / 100;
    ink.temperature.SetValue(static_cast<int>(scaled * ink.temperatureRangeMax / 255.0 + 0.5));
    ink.humidity.SetValue(static_cast<int>(GetRxByte(17) * 110 / 255.0 + 0.5));
    // The byte is taken as signed and then negated: 20 becomes -20.0 and 0xF6, which is -10,
    // becomes 10.0.
    for (int k = 0; k < kChannels; ++k)
        ink.negativePressure[static_cast<size_t>(k)] =
            -static_cast<double>(static_cast<int8_t>(GetRxByte(15 - k)));
}

// Once per error episode the board's status record tells the code; a read that fails is tried in the
// next cycles, three times in all, before the kept fieldbus error is raised.
void Legacy_InkSupply_PLC::HandleBoardErrors() {
    if (GetRxBit(kErrorFlag)) {
        if (!errorLatched_) {
            bool read;
            {
                std::lock_guard lock(recordsMutex_);
                read = status_.Transfer();
            }
            if (read) {
                statusFailures_ = 0;
                DecodeBoardError(static_cast<uint16_t>(status_.Get(kLastError, 2)));
            } else if (++statusFailures_ >= kStatusReadAttempts) {
                statusFailures_ = 0;
                RaiseKeptFieldbusError();
            } else {
                // Leaving here skips the pending flag and the reset phase, so this cycle does not
                // acknowledge an error whose code is still unread.
                return;
            }
            // Latched after a good read and also after the last failed one, so an episode is
            // reported once; the flag going off ends it.
            errorLatched_ = true;
        }
        plotter_.legacyInk.errorPending = 1;
    } else {
        errorLatched_ = false;
    }
    RunResetPhase();
}

// Three ranges fold into their first code with a sub-code from 1 to 8: 34 becomes 31 with 4, and
// 62 becomes 60 with 3. Code 30 raises nothing; the others pass unchanged with sub-code 0.
void Legacy_InkSupply_PLC::DecodeBoardError(int c) {
    if (c == 30) return;
    if (c >= 31 && c <= 38) return SetError(kErrorUnit, 31, c - 30, 0);
    if (c >= 51 && c <= 58) return SetError(kErrorUnit, 51, c - 50, 0);
    if (c >= 60 && c <= 67) return SetError(kErrorUnit, 60, c - 59, 0);
    SetError(kErrorUnit, c, 0, 0);
}

// "Reset InkSupply": the reset handshake of the base in the states of its phase.
void Legacy_InkSupply_PLC::RunResetPhase() {
    std::atomic<uint8_t>& pending = plotter_.legacyInk.errorPending;
    if (resetPhase_ == kIdle) {
        if (!pending) return;
        resetPhase_ = kAwaitSet;
        handshakeState_ = 10;
    }
    // The phase is derived from the handshake afterwards: cleared errorPending means idle,
    // handshake state 20 the wait for the acknowledgement.
    ResetHandshake(pending, handshakeState_, kResetWaitSlot, kResetAckSlot);
    resetPhase_ = !pending ? kIdle : handshakeState_ == 20 ? kAwaitAck : kAwaitSet;
}

// ---- Start-up ----

int Legacy_InkSupply_PLC::Startup() {
    bool read;
    {
        std::lock_guard lock(recordsMutex_);
        read = status_.Transfer();
    }
    if (!read) return kStartupDeviceInit;
    const auto version = static_cast<uint16_t>(status_.Get(kVersion, 2));
    // An outcome other than kNoUpdate ends the start-up before any parameter is written.
    if (const int update = UpdateFirmware(version, "Updating inksupply unit..."); update != kNoUpdate)
        return update;
    SetVersionText(version);
    if (present_) {
        if (const int type = HardwareType(static_cast<uint8_t>(status_.Get(kHardwareKind, 1))); type >= 0)
            plotter_.inkSupply.hardwareType = type;
    }
    // The result is ignored because the transfer below runs whether or not a field changed.
    UpdateParameterRecord();
    errorLatched_ = false;
    resetPhase_ = kIdle;
    return TransferParameters() ? 0 : kStartupDeviceInit;
}
