#pragma once
// KTB112, the driver of the I/O base board with up to eight expansion modules. Each position 1-8 has its
// own pair of PDOs and its own configuration object; the module list given at creation decides the
// groups of points, the board's own answer at start-up decides how each position is configured and
// mapped. Module kinds: KTB106 (16 digital inputs), KTB105 (16 digital outputs), KTB107 (mixed digital
// and analog) and KTB131 (4 analog inputs and 4 analog outputs).
//
// Threads: SetConfig and the mapping slots before the loop starts; Startup on the fieldbus connect
// thread before the loop takes the board.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "devices/ktb/ktb_board.h"

class KTB112 : public KtbBoard {
  public:
    static constexpr int kPositions = 8;
    // Module kind codes, as the base board reports them in 0x2000.
    enum ModuleKind : uint8_t {
        kNoModule = 0,
        kDigitalIn = 1,   // KTB106
        kDigitalOut = 2,  // KTB105
        kMixed = 3,       // KTB107
        kAnalog = 4,      // KTB131
    };
    // The answer of 0x2000 for a position whose module has not started yet.
    static constexpr uint8_t kNotReady = 254;
    static constexpr int kNotReadyPauseMs = 100;
    // Reads of a position that answers "not ready" before it is given up (5 seconds).
    static constexpr int kNotReadyReads = 50;
    static constexpr size_t kIOListEntries = 321;

    // The settings of one position.
    struct ModuleSettings {
        uint8_t kind = kNoModule;
        KtbIoConfig io;  // refreshes, filters, inhibit times, thresholds, error words of the outputs
    };

    static const KtbClass kClass;

    // `modules`: up to eight entries of six characters, "position:module", such as "1:106,2:131,3:105".
    static std::unique_ptr<KTB112> Create(const char* name, int unit, const char* spec, const char* modules);
    KTB112(ACC_MANAGER& manager, const char* name, int unit, const char* spec, const char* modules);

    // The kind codes of a module list, by position. Reading stops at the first entry without two
    // numbers; an entry naming no known module leaves its position empty, one naming a position
    // outside 1-8 is left out and its position number appended to `refused`.
    static std::array<uint8_t, kPositions> ParseModuleList(const char* modules,
                                                           std::vector<int>* refused = nullptr);

    using KtbBoard::MapAnalogInput;
    using KtbBoard::MapAnalogOutput;
    using KtbBoard::MapDigitalInput;
    using KtbBoard::MapDigitalOutput;
    using KtbBoard::SetConfig;

    // The module form of the keys: (key, module, a, b); module 0 applies the key to every position.
    int SetConfig(const char* key, int32_t module, int32_t a, int32_t b);
    // values[0] is the module (0 = all, 1-8 one), the key's own values follow; always 1.
    int SetConfigValues(const char* key, std::span<const int32_t> values) override;
    // Point `index` of the module at position `module`, by the position's kind; a module outside 1-8,
    // a kind without points of that direction or an index outside the module is refused with a log line.
    void MapDigitalInput(int module, int index, std::atomic<uint8_t>* variable) override;
    void MapDigitalOutput(int module, int index, std::atomic<uint8_t>* variable) override;
    void MapAnalogInput(int module, int index, std::atomic<uint16_t>* variable) override;
    void MapAnalogOutput(int module, int index, std::atomic<uint16_t>* variable) override;
    int Startup() override;

    // Position 1-8.
    const ModuleSettings& Settings(int position) const { return modules_[position - 1]; }

  private:
    struct Entry {
        int32_t code;
        std::string name;
        bool named;
    };

    void DescribeModules();
    void ReadKinds();
    uint8_t ReadKind(int position);
    void WriteSettings(int position);
    void Write(uint16_t index, uint8_t subindex, uint32_t length, int32_t value);
    // The position's kind when `module` is a position whose kind is one of `kinds`; else logs and -1.
    int Kind(const char* slot, int module, std::initializer_list<uint8_t> kinds);
    bool IndexIn(const char* slot, int module, int index, int count);

    std::array<ModuleSettings, kPositions> modules_{};
    std::vector<Entry> entries_;  // the names the I/O description points to
    std::vector<IOPoint> ioList_;
};
