#pragma once
// FLEXI, the driver of the CANopen gateway of the modular safety controller: 64 logic inputs, the state
// of the safety line, of devices 2-7 on the FlexiLoop chains, of the eight modules and of the seven
// loops; 32 logic outputs and three command bits. The driver binds named states to variables, sends
// the teach pulse, and turns the module and loop states and per-input messages into a list of texts
// for the operator. It configures nothing and updates no firmware.
//
// Threads: SetConfig and the bindings before the loop starts, except "Teach", which blocks its caller
// for the pulse while the automation thread sends the bit; the status list and the version are read
// from any thread, from the copy of the received PDOs the automation thread keeps.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "devices/ktb/ktb_board.h"

class FLEXI : public KtbBoard {
  public:
    static constexpr int kInputs = 64;
    static constexpr int kOutputs = 32;
    static constexpr int kModules = 8;
    static constexpr int kLoops = 7;
    static constexpr int kFirstDevice = 2, kLastDevice = 7;
    static constexpr size_t kStatusTexts = 127;  // the list's room, besides its end
    static constexpr int64_t kTeachPulseMs = 500;
    static constexpr size_t kNameLength = 19;     // characters kept of the device name
    static constexpr size_t kVersionLength = 15;  // and of the version

    static const KtbClass kClass;

    static std::unique_ptr<FLEXI> Create(const char* name, int unit, const char* spec);
    FLEXI(ACC_MANAGER& manager, const char* name, int unit, const char* spec);

    using KtbBoard::BindCommand;
    using KtbBoard::BindStatus;
    using KtbBoard::MapDigitalInput;
    using KtbBoard::MapDigitalOutput;
    using KtbBoard::SetConfig;

    // "Teach": the teach bit for 500 ms, on the caller's thread; always 1.
    int SetConfigValues(const char* key, std::span<const int32_t> values) override;
    // "Input message" (input 1-64, text): listed while the input is 0; a null or empty text removes it.
    int SetConfig(const char* key, int32_t input, const char* text);
    // "Status": the status list, one text a line, true when no module or loop is faulty (false with an
    // empty list before the first cycle); "Version": the controller's version number; "ErrorMessage",
    // "WarningMessage": empty, false; any other key: true.
    bool QueryText(const char* key, std::string& text, int axis) override;
    // The status list as QueryText("Status") gives it, a text an entry. Texts beyond its room are left
    // out (logged once until the list fits again).
    bool StatusList(std::vector<std::string>& list);
    int ControllerVersion() const;
    // "Machine is Wide", "Media feeding": the variable drives its command bit.
    void BindCommand(int axis, const char* name, std::atomic<uint8_t>* variable) override;
    // "Dev<n>", "Module <n>", "FlexiLoop <n>": the status byte; "Global EMCY", "Restart Enabled",
    // "ZudedUdov Status", "ZudedUdov Teach Required", "Pause request", "Operational": the bit.
    void BindStatus(int axis, const char* name, std::atomic<uint8_t>* variable) override;
    // Input k: received PDO 1 bit k-1 (1-64); output k: sent PDO 1 bit k-1 (1-32).
    void MapDigitalInput(int module, int index, std::atomic<uint8_t>* variable) override;
    void MapDigitalOutput(int module, int index, std::atomic<uint8_t>* variable) override;
    void Execute() override;
    int Startup() override;

    bool Teaching() const { return teach_; }

  private:
    static constexpr int kInputPdo = 0, kLinePdo = 1, kModulePdo = 2, kLoopPdo = 3;
    static constexpr int kOutputPdo = 0, kCommandPdo = 3;

    uint8_t Byte(int pdo, int n) const;
    bool Bit(int pdo, int bit) const;
    // The status byte a BindStatus name with a numbered prefix names; null when it names none.
    const uint8_t* NumberedStatus(const char* name);
    std::string CutText(const std::string& text, size_t length, const char* what);

    std::array<std::string, kInputs> messages_{};
    std::array<std::atomic<uint64_t>, 4> received_{};  // the received PDOs as of the last cycle
    std::atomic<bool> active_{false};
    std::atomic<bool> teach_{false};
    std::atomic<bool> listCut_{false};
};
