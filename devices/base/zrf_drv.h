#pragma once
// ZRFdrv, the base of every field device: up to six axes with their requests and completion events,
// named command and status bits a variable binds to, the lists of mapped inputs and outputs that the
// automation loop copies once per cycle, the I/O description table, the object dictionaries, and the
// path of device and axis errors to the application.
//
// Threads: other threads arm axis commands and read states while the automation thread executes them;
// every axis field is an atomic, and the completion event is the only wait. The binding and mapping
// lists are built before the automation starts and only walked by the loop.
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fieldbus/access/driver_services.h"
#include "frameworklib/app/error_registry.h"
#include "oslayer/sync/waitable.h"

class ACC_DEV;

// A command argument of this value leaves the stored request value unchanged.
inline constexpr int32_t kKeep = static_cast<int32_t>(0x80000000u);
inline constexpr int kMaxAxes = 6;

// Indexes of an axis's command bits, status bits and switch bits.
enum AxisCommand : int { kCmdPower, kCmdHalt, kCmdUnlockBrake, kCmdExternalStop };
enum AxisStatus : int { kStRefDone, kStReady, kStEmergency, kStFault };
enum AxisSwitch : int { kSwHome, kSwNegLimit, kSwPosLimit, kSwHalt };
// The per-axis command flags, in their order.
enum AxisFlag : int { kFlagHome, kFlagMove, kFlagJog, kFlagTorque };

// Stop kinds of a move request.
inline constexpr uint8_t kStopNone = 0;
inline constexpr uint8_t kStopNow = 1;
inline constexpr uint8_t kStopRamp = 2;

// One axis of a driver.
struct ZRFaxis {
    static constexpr uint32_t kTag = 0x41584953;  // 'AXIS': tells an axis from a driver in a wait list
    static constexpr size_t kNameLength = 35;
    static constexpr size_t kStatusTextLength = 79;
    static constexpr int kCustomValues = 8;

    ZRFaxis() = default;
    ZRFaxis(const ZRFaxis&) = delete;
    ZRFaxis& operator=(const ZRFaxis&) = delete;

    // The counts from position `from` to position `to`; the position counter wraps at 32 bits.
    static int32_t Travel(int32_t from, int32_t to) {
        return static_cast<int32_t>(static_cast<uint32_t>(to) - static_cast<uint32_t>(from));
    }
    // The size of that travel, whichever way.
    static int64_t Distance(int32_t from, int32_t to) { return std::abs(int64_t{Travel(from, to)}); }

    void SetName(std::string_view text);
    std::string Name() const { return name; }
    // The status text written by ZRFauto::DriverStatusText.
    void SetStatusText(std::string_view text);
    std::string StatusText() const;

    const uint32_t tag = kTag;
    char name[kNameLength + 1] = {};
    os::Event completion{true, true};  // manual reset; reset when a command is armed
    std::atomic<uint8_t> haltRequest{0};
    std::array<std::atomic<uint8_t>, 4> commands{};  // AxisCommand
    std::array<std::atomic<uint8_t>, 4> status{};    // AxisStatus
    std::atomic<int32_t> actualPosition{0};
    std::atomic<int32_t> reserved{0};
    std::atomic<int32_t> errorCode{0};
    std::atomic<int32_t> warningCode{0};
    std::array<std::atomic<uint8_t>, 4> switches{};  // AxisSwitch
    // Jog request.
    std::atomic<uint8_t> jogDirection{0};
    std::atomic<int32_t> jogSpeed{0}, jogAcceleration{0}, jogDeceleration{0};
    // Torque request; callers write torqueValue directly.
    std::atomic<uint8_t> torqueMode{0};
    std::atomic<int32_t> torqueValue{0}, torqueValue1{0}, torqueValue2{0};
    // Home request; acceleration and deceleration are set directly by the owning unit.
    std::atomic<int32_t> homeLowSpeed{0}, homeHighSpeed{0}, homeAcceleration{0}, homeDeceleration{0};
    // Move request.
    std::atomic<uint8_t> moveMode{0};
    std::atomic<uint8_t> stopKind{kStopNone};
    std::atomic<int32_t> moveSpeed{0}, moveAcceleration{0}, moveDeceleration{0}, moveTarget{0}, moveExtra{0};
    std::atomic<int32_t> stopDeceleration{0};
    // Set: once powered, the drive stays powered between sequences instead of switching off at its
    // power time-out.
    std::atomic<uint8_t> keepPowered{0};
    // Values of the drivers: position refresh period (ms), software limits, driver-specific values.
    std::atomic<int32_t> positionRefreshMs{0}, lowerLimit{0}, upperLimit{0};
    std::array<std::atomic<int32_t>, kCustomValues> custom{};

  private:
    mutable std::mutex statusTextMutex_;
    char statusText_[kStatusTextLength + 1] = {};
};

// One entry of an I/O description table, which ends with code 0.
struct IOPoint {
    static constexpr int32_t kGroup = 100;
    static constexpr int32_t kFirstInputModule = 101;
    static constexpr int32_t kFirstOutputModule = 111;
    int32_t code = 0;  // 100 group, 101-110 input module, 111+ output module, +-1..64 field width
    const char* name = nullptr;
};

// One row of an object dictionary, which ends with index 0.
struct DictionaryEntry {
    uint16_t index = 0;
    uint8_t subindex = 0;
    std::array<uint8_t, 5> reserved{};
    const char* description = "";
};

// Kinds of FindIOAddress.
enum IOKind : int { kIOAny = 0, kIOOutput = 1, kIOInput = 2 };

class ZRFdrv : public AccDriver, public ErrorDevice {
  public:
    static constexpr size_t kNameLength = 31;
    static constexpr size_t kVersionLength = 127;
    static constexpr int kDictionarySlots = 8;

    // An entry of the driver's own copy of its I/O description table.
    struct IOEntry {
        int32_t code = 0;
        std::string name;  // empty: an unnamed field (a gap)
        bool named = false;
    };

    ZRFdrv();
    ~ZRFdrv() override;
    ZRFdrv(const ZRFdrv&) = delete;
    ZRFdrv& operator=(const ZRFdrv&) = delete;

    // --- Configuration and cyclic slots ---
    // A configuration key is `name`, case ignored; a null key is no name.
    static bool SameKey(const char* key, const char* name);
    virtual int SetConfig(const char* key, int32_t value1, int32_t value2);
    // A key with as many values as it takes; here SetConfig with the first two (values left out are 0).
    virtual int SetConfigValues(const char* key, std::span<const int32_t> values);
    // "ErrorMessage", "WarningMessage" and keys of the driver; false when it has no text.
    virtual bool QueryText(const char* key, std::string& text, int axis);
    virtual bool ReadStatus();
    virtual bool Synchronize();
    virtual bool SendParameters();
    virtual bool ResetFault(int axis);
    virtual void BindAxisValue(int axis, std::atomic<int32_t>* variable);
    virtual void BindCommand(int axis, const char* name, std::atomic<uint8_t>* variable);
    virtual void BindStatus(int axis, const char* name, std::atomic<uint8_t>* variable);
    virtual void MapDigitalInput(int module, int index, std::atomic<uint8_t>* variable);
    virtual void MapDigitalOutput(int module, int index, std::atomic<uint8_t>* variable);
    virtual void MapAnalogInput(int module, int index, std::atomic<uint16_t>* variable);
    virtual void MapAnalogOutput(int module, int index, std::atomic<uint16_t>* variable);
    virtual int Jog(int axis, bool on, int32_t direction, int32_t speed, int32_t acceleration,
                    int32_t deceleration);
    virtual bool Move(int axis, int32_t mode, int32_t position, int32_t speed, int32_t acceleration,
                      int32_t deceleration, int32_t extra);
    virtual int Home(int axis, int32_t lowSpeed, int32_t highSpeed);
    // Axis 0's homing, the fast speed first.
    int Home(int32_t highSpeed, int32_t lowSpeed) { return Home(0, lowSpeed, highSpeed); }
    virtual int Torque(int axis, bool on, int32_t mode, int32_t value1, int32_t value2);
    virtual void SetAxisRequest(int axis);
    virtual void StopRamp(int axis, int32_t deceleration);
    virtual void Stop(int axis);
    virtual int CommandState(int axis);
    virtual bool IsBusy(int axis);
    virtual bool IsJogging(int axis);
    virtual bool IsMoving(int axis);
    virtual bool IsTorqueActive(int axis);
    virtual void ProcessInputs() {}
    virtual void Execute() {}
    virtual void PrepareOutputs() {}
    virtual void Unload() {}
    // 0 on success, else a start-up result 1-8 (see ACC_DEV::ReportStartupResult).
    virtual int Startup();
    virtual void SetAxisError(int axis, int32_t code, int32_t sub1, int32_t sub2, int32_t sub3);
    virtual void SetError(int32_t code, int32_t sub1, int32_t sub2, int32_t sub3);

    // --- Axis-0 and module-0 forms ---
    // A driver that overrides a slot brings these back with `using ZRFdrv::<slot>;`.
    int Jog(bool on, int32_t direction, int32_t speed, int32_t acceleration, int32_t deceleration) {
        return Jog(0, on, direction, speed, acceleration, deceleration);
    }
    bool Move(int32_t mode, int32_t position, int32_t speed, int32_t acceleration, int32_t deceleration,
              int32_t extra) {
        return Move(0, mode, position, speed, acceleration, deceleration, extra);
    }
    int Torque(bool on, int32_t mode, int32_t value1, int32_t value2) {
        return Torque(0, on, mode, value1, value2);
    }
    void StopRamp(int32_t deceleration) { StopRamp(0, deceleration); }
    int CommandState() { return CommandState(0); }
    bool IsBusy() { return IsBusy(0); }
    bool IsJogging() { return IsJogging(0); }
    bool IsMoving() { return IsMoving(0); }
    bool IsTorqueActive() { return IsTorqueActive(0); }
    bool WaitDone() { return WaitDone(0); }
    void BindAxisValue(std::atomic<int32_t>* variable) { BindAxisValue(0, variable); }
    void BindCommand(const char* name, std::atomic<uint8_t>* variable) { BindCommand(0, name, variable); }
    void BindStatus(const char* name, std::atomic<uint8_t>* variable) { BindStatus(0, name, variable); }
    void MapDigitalInput(int index, std::atomic<uint8_t>* variable) { MapDigitalInput(0, index, variable); }
    void MapDigitalOutput(int index, std::atomic<uint8_t>* variable) { MapDigitalOutput(0, index, variable); }
    void MapAnalogInput(int index, std::atomic<uint16_t>* variable) { MapAnalogInput(0, index, variable); }
    void MapAnalogOutput(int index, std::atomic<uint16_t>* variable) { MapAnalogOutput(0, index, variable); }

    // Blocks on the axis's completion event; true when the axis ended without fault and error code.
    bool WaitDone(int axis);

    // --- I/O points by name ---
    void AddDigitalInput(int module, int index, std::atomic<uint8_t>* variable, const char* name);
    void AddDigitalOutput(int module, int index, std::atomic<uint8_t>* variable, const char* name);
    void AddAnalogInput(int module, int index, std::atomic<uint16_t>* variable, const char* name);
    void AddAnalogOutput(int module, int index, std::atomic<uint16_t>* variable, const char* name);
    void AddDigitalInput(int index, std::atomic<uint8_t>* variable, const char* name) {
        AddDigitalInput(0, index, variable, name);
    }
    void AddDigitalOutput(int index, std::atomic<uint8_t>* variable, const char* name) {
        AddDigitalOutput(0, index, variable, name);
    }
    void AddAnalogInput(int index, std::atomic<uint16_t>* variable, const char* name) {
        AddAnalogInput(0, index, variable, name);
    }
    void AddAnalogOutput(int index, std::atomic<uint16_t>* variable, const char* name) {
        AddAnalogOutput(0, index, variable, name);
    }
    // Runs: element k of `variables` to index first + k * step of module 0 (or `module`).
    void MapDigitalInputs(int count, int first, int step, std::atomic<uint8_t>* variables);
    void MapDigitalOutputs(int count, int first, int step, std::atomic<uint8_t>* variables);
    void MapAnalogInputs(int count, int first, int step, std::atomic<uint16_t>* variables);
    void MapAnalogOutputs(int count, int first, int step, std::atomic<uint16_t>* variables);
    void MapModuleDigitalInputs(int count, int module, int first, int step, std::atomic<uint8_t>* variables);
    void MapModuleDigitalOutputs(int count, int module, int first, int step, std::atomic<uint8_t>* variables);
    void MapModuleAnalogInputs(int count, int module, int first, int step, std::atomic<uint16_t>* variables);
    void MapModuleAnalogOutputs(int count, int module, int first, int step, std::atomic<uint16_t>* variables);
    // Renames the first point whose name is `defaultName`; false when none has it.
    bool RenameIO(const char* defaultName, const char* newName);

    // --- I/O description table ---
    // The table up to its end entry (code 0); `size` in bytes bounds it as well.
    void SetIOList(const IOPoint* table, size_t size);
    void AppendIOList(const IOPoint* table);
    const std::vector<IOEntry>& GetIOList(int* groups, int* width) const;
    // Packed address of the first point named `name` (case ignored) of the kind; 0 when none.
    uint32_t FindIOAddress(const char* name, int kind) const;
    // Stores `value` in the access device's per-module value at the module of the named point.
    void SetModuleOption(const char* pointName, int32_t value);

    // --- Copies of the cycle ---
    // Value bindings, status bindings, digital inputs, analog inputs, in that order.
    void ReadMappedInputs();
    // Command bindings: variables into the axes' command bytes.
    void WriteCommandBindings();
    // Digital outputs, then analog outputs.
    void WriteMappedOutputs() override;

    // --- Object dictionaries ---
    void AddDictionary(const DictionaryEntry* table, const char* dictionaryName);
    const DictionaryEntry* FindDictionaryEntry(uint16_t index, uint8_t subindex) const;
    bool WriteObject(uint16_t index, uint8_t subindex, uint32_t length, const void* data, const char* layout);
    bool WriteValue(uint16_t index, uint8_t subindex, uint32_t length, int32_t value, const char* layout);
    // Writes the values of a configuration file (config_file.h) into the device; with `compare` only
    // those the device does not hold already. 0 when done, 2 when the file cannot be opened, 5 when a
    // line is malformed or a read or write failed (the file stops there). `changed`: a value differed.
    int LoadConfigFile(const char* path, bool compare, bool* changed = nullptr);
    // Writes "<name>.<dictionary name>" in the working folder for each dictionary, from the values read
    // back from the device; dictionaries of one name in a row share a file.
    void DumpDictionary();

    // --- Errors ---
    bool RaiseAxisError(int axis, int32_t code, int32_t sub1, int32_t sub2, int32_t sub3, const char* text);
    void RaiseError(int32_t code, int32_t sub1, int32_t sub2, int32_t sub3, const char* text) override;
    void RegisterError(int32_t code, std::string_view text, int32_t flags);
    void RegisterError(int32_t code, int32_t sub, std::string_view text, int32_t flags);
    void RegisterError(int32_t code, int32_t sub, int32_t sub2, std::string_view text, int32_t flags);
    void RegisterAxisError(int axis, int32_t code, std::string_view text, int32_t flags);
    void RegisterAxisError(int axis, int32_t code, int32_t sub, std::string_view text, int32_t flags);

    // ErrorDevice and AccDriver.
    int32_t ErrorUnit() const override { return unitId; }
    std::string ErrorUnitName() const override { return name; }
    std::string ErrorAxisName(int32_t axis) const override;
    int StartUp() override { return Startup(); }

    // The driver's log level (the low bits of logFlags), set in one step from any thread; the other
    // flags stay.
    int LogLevel() const;
    void SetLogLevel(int level);

    void SetName(std::string_view text);
    void SetVersion(std::string_view text);
    std::string Version() const;
    // The axis record; null outside 0-5.
    ZRFaxis* Axis(int axis);
    bool ValidAxis(int axis) const { return axis >= 0 && axis < kMaxAxes; }
    uint8_t Flag(int axis, AxisFlag flag) const { return commandFlags[axis][flag]; }
    void SetFlag(int axis, AxisFlag flag, uint8_t value) { commandFlags[axis][flag] = value; }

    // --- Fields ---
    ACC_DEV* device = nullptr;
    int32_t spare1 = 0, spare2 = 0;
    struct Dictionary {
        const DictionaryEntry* table = nullptr;
        std::string name;
    };
    std::array<Dictionary, kDictionarySlots> dictionaries{};
    std::string name;
    int32_t unitId = 0;
    std::array<ZRFaxis, kMaxAxes> axes{};
    std::array<ZRFaxis*, kMaxAxes> axisTable{};
    uint8_t logSource = 0;
    std::atomic<uint8_t> logFlags{0};
    std::array<std::array<std::atomic<uint8_t>, 4>, kMaxAxes> commandFlags{};
    std::atomic<int32_t> referenceCount{1};

  protected:
    // Entries of the mapping lists that a driver's mapping slots append.
    void AddInputBit(std::atomic<uint8_t>* variable, const uint8_t* source, int bit);
    void AddOutputBit(uint8_t* destination, std::atomic<uint8_t>* variable, int bit);
    void AddInputWord(std::atomic<uint16_t>* variable, const uint8_t* source);
    void AddOutputWord(uint8_t* destination, std::atomic<uint16_t>* variable);
    // A whole byte of the image copied into the variable with the inputs.
    void AddInputByte(std::atomic<uint8_t>* variable, const uint8_t* source);
    // Bindings to a driver's own states: the variable copied into `destination` with the command
    // bindings, or `source` copied into the variable with the status bindings.
    void AddCommandBinding(std::atomic<uint8_t>* destination, const std::atomic<uint8_t>* variable);
    void AddStatusBinding(std::atomic<uint8_t>* variable, const std::atomic<uint8_t>* source);
    // Logs on the driver's own source.
    void Log(const char* format, ...) __attribute__((format(printf, 2, 3)));

  private:
    struct ValueBinding {
        std::atomic<int32_t>* variable;
        const std::atomic<int32_t>* source;
    };
    struct ByteBinding {
        std::atomic<uint8_t>* destination;
        const std::atomic<uint8_t>* source;
    };
    struct InputBit {
        std::atomic<uint8_t>* variable;
        const uint8_t* source;
        uint8_t bit;
    };
    struct OutputBit {
        uint8_t* destination;
        const std::atomic<uint8_t>* variable;
        uint8_t bit;
    };
    struct InputByte {
        std::atomic<uint8_t>* variable;
        const uint8_t* source;
    };
    struct InputWord {
        std::atomic<uint16_t>* variable;
        const uint8_t* source;
    };
    struct OutputWord {
        uint8_t* destination;
        const std::atomic<uint16_t>* variable;
    };

    // The common start of Jog and Torque: codes and stop kind cleared; false when an "off" found the
    // command inactive, which only signals the completion event.
    bool BeginOnOff(ZRFaxis& a, int axis, bool on, AxisFlag flag);
    template <typename Variable, typename Add>
    void MapRun(int count, int first, int step, Variable* variables, Add&& add);
    bool AddNamedPoint(const char* prefix, int module, int index, const char* newName);
    const std::atomic<uint8_t>* NamedStatus(int axis, const char* name) const;

    mutable std::mutex versionMutex_;
    std::string version_;
    std::vector<IOEntry> ioList_;
    std::vector<ValueBinding> valueBindings_;
    std::vector<InputWord> analogInputs_;
    std::vector<OutputWord> analogOutputs_;
    std::vector<InputBit> digitalInputs_;
    std::vector<InputByte> byteInputs_;
    std::vector<OutputBit> digitalOutputs_;
    std::vector<ByteBinding> commandBindings_;
    std::vector<ByteBinding> statusBindings_;
};

// Packs the fields of an I/O address (FindIOAddress), each cut to its width.
uint32_t PackIOAddress(bool output, int line, int node, int module, int bitOffset, int code);
