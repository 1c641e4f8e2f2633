#pragma once
// The numbers of the machine's statuses (MachineControl::GetStatus) and outputs
// (MachineControl::SetOutput), and the codes machine control and the pages post to the main panel.
// A per-channel block is addressed as its first id plus the ink channel (0-7).

namespace status {
enum Id : int {
    kEmergency = 1,  // emergency stop engaged
    kZMoving = 2,
    kPrintingOn = 3,
    kYEncoder = 5,  // refreshes the encoders first
    kYReady = 6,
    kYPower = 8,
    kBeltEnable = 9,
    kZEncoder = 10,  // refreshes the encoders first
    kZReady = 11,
    kZHome = 12,
    kZNegLimit = 13,
    kZPosLimit = 14,
    kZHomed = 15,
    kZPower = 17,
    kZBrakeRelease = 18,
    kXEncoder = 19,  // refreshes the encoders first
    kXReady = 20,
    kXFault = 21,
    kXHome = 22,
    kXNegLimit = 23,
    kXPosLimit = 24,
    kXHomed = 25,
    kXPower = 27,
    kCarriageEnable = 28,
    kWiperClear = 30,  // the wiper leaves the carriage's way free
    kWiperReady = 31,
    kWiperHomed = 32,
    kCappingClosed = 33,  // refreshes the encoders first
    kCappingOpen = 34,    // refreshes the encoders first
    kCappingOpenLast = 35,
    kCappingClosedLast = 36,
    kWiperInputA = 37,
    kWiperInputB = 38,
    kWiperHome = 39,  // wiper sensor
    kWiperPosition = 40,
    kWiperWaterEmpty = 41,
    kWasteTankFull = 42,
    kWiperWaterPump = 43,
    kLegacyRequest8 = 44,
    kCappingPump = 45,  // + channel
    kWinderPosition = 53,
    kWinderReady = 54,
    kUnwinderPosition = 55,
    kUnwinderReady = 56,
    kFeederPosition = 57,
    kFeederReady = 58,
    kFrontWinderPosition = 59,
    kFrontWinderReady = 60,
    kCoversOpen = 61,
    kExternalStop = 62,
    kLegacyMotionStatus0 = 63,
    kDryerInput0 = 64,
    kDryerInput1 = 65,
    kLegacyMotionStatus1 = 66,
    kMediaFeeding = 67,  // 1 forward, -1 reverse, 0 none
    kHeadsPower = 68,
    kVacuum = 69,
    kWidener = 70,
    kExtraction = 71,
    kDryer = 72,
    kBeltHeater = 73,
    kIrLampInput = 75,
    kFold = 83,
    kFoldAbortLatched = 84,
    kFoldAbortLevel = 85,  // front (abort) fold sensor reading
    kFoldPauseLatched = 86,
    kFoldPauseLevel = 87,  // rear (pause) fold sensor reading
    kSEncoder = 88,        // refreshes the encoders first
    kPressureRollHomed = 89,
    kPressureRollReady = 90,
    kPressureRollFault = 91,
    kMediaPresent = 92,
    kLegacyMotionStatus2 = 93,
    kLegacyMotionStatus3 = 94,
    kRollUp = 95,
    kRollDown = 96,
    kRollCoverOpen = 97,
    kDegasserPower = 98,
    kOutletValve = 99,       // + channel: "Vr"
    kPressureValve = 107,    // + channel: high-pressure valve "Vp"
    kInletValve = 115,       // + channel: "Vi"
    kVacuumValve = 123,      // + channel: negative-pressure valve "Vn"
    kVentValve = 131,        // + channel: atmospheric valve "Vd"
    kLoadingDisabled = 139,  // + channel
    kInkPumpLoading = 147,   // + channel
    kInkLow = 163,           // + channel
    kWinderDancerOff = 171,
    kUnwinderDancer = 172,
    // The roll sensor rows of the diagnostics inputs: machine control answers 0, the page writes the
    // analog readings into their texts.
    kWinderSensor = 173,
    kUnwinderSensor = 174,
    kWinderDiameter = 175,
    kUnwinderDiameter = 176,
    kFeederSensor = 177,
    kExternalUnwinderSensor = 178,
    kExternalUnwinderDiameter = 179,
    kExternalWinderSensor = 180,
    kExternalWinderDiameter = 181,
    kUnwinder500Diameter = 182,
    kUnwinder1000Diameter = 183,
    // The operator buttons of the legacy units and the VQ3.
    kPressureRollButton = 184,
    kBeltRunButton = 185,
    kBeltSlowerButton = 186,
    kBeltFasterButton = 187,
    kPauseButton = 188,
    kCarriageSpeed = 189,
};
}  // namespace status

namespace output {
enum Id : int {
    kEmergency = 1,
    kPrintingOn = 3,
    kErrorReset = 4,
    kYFaultReset = 7,
    kYPower = 8,
    kBeltEnable = 9,
    kZFaultReset = 16,
    kZPower = 17,
    kZBrakeRelease = 18,
    kXFaultReset = 26,
    kXPower = 27,
    kCarriageEnable = 28,
    kWiperWater = 43,  // 2 forces the water change
    kLegacyRequest8 = 44,
    kCappingPump = 45,  // + channel
    kCoversOpen = 61,
    kHeadsPower = 68,
    kVacuum = 69,
    kWidener = 70,
    kExtraction = 71,
    kDryer = 72,
    kBeltHeater = 73,
    kIrLamps = 74,
    kLampRed = 76,  // the signal lamps
    kLampYellow = 77,
    kLamp = 79,           // the media-feed lamp, lit while the media feeds
    kBeeper = 80,         // sounds in the rhythm of the two times below
    kBeeperOffTime = 81,  // milliseconds
    kBeeperOnTime = 82,   // milliseconds
    kDegasserPower = 98,
    kOutletValve = 99,       // + channel
    kPressureValve = 107,    // + channel
    kInletValve = 115,       // + channel
    kVacuumValve = 123,      // + channel
    kVentValve = 131,        // + channel
    kLoadingDisabled = 139,  // + channel
    kInkPump = 147,          // + channel
    kInkChannel = 155,       // + channel
};
}  // namespace output

// The commands posted to the main panel (ZRFapp::PostCommand, ZRFpanel::OnEvent).
namespace panel_code {
enum Code : int {
    kEnterMaintenance = 2,
    kExitMaintenance = 7,
    kPressureRollKey = 8,  // posted by a unit: switch the pressure roll
    kPause = 9,            // the machine's pause keys
    kBeltSpeedKeys = 16,
    kUnwinderKeys = 17,
    kLocal = 18,
    kRemote = 20,
    kAbortPrint = 22,
    kCloseRemotePanel = 30,  // from the remote panel, and by the error sink on a framework error
    kPauseAndPark = 32,      // from the web's pause and the unwinder near its end
    kWarning = 38,
    kFault = 39,
    kPressureRoll = 50,
    kPressureRollMode = 53,  // posted by the moving-roll mode keys: the mode in the argument
    kUpdate = 55,
    kMediaFeedForward = 103,
    kMediaFeedReverse = 104,
    kMediaFeedStop = 105,  // also: local mode entered, media stopped
};
}  // namespace panel_code
