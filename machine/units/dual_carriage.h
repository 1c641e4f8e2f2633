#pragma once
// DualCarriageBoard joins the two carriage boards (KTB183) of a two-carriage machine into one device.
// The second board is mounted mirrored, so its eight ink channels come in reverse order: the unit
// shows the level sensors of both boards as modules 1 and 2 in one channel order, drives both boards'
// valves from one output word (the second through a reversing table) and averages the two boards'
// temperature and humidity. It has no bus device and no axis; once per cycle it copies words between
// its own image and the boards' images, after the boards' own steps.
//
// Threads: built before the automation starts; Execute and the mapped words run on the automation
// thread only.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "devices/base/zrf_drv.h"

class ACC_MANAGER;
class KTB183;
class ZRFauto;

class DualCarriageBoard : public ZRFdrv {
  public:
    static constexpr int kBoards = 2;

    // The machine bits each board's "Aux In" (vacuum trap) and "Limit H" (degasser trap) feed; null:
    // not bound. With `debugAuto` the bits are held at 1 instead. `manager` null: the program's.
    struct Options {
        ACC_MANAGER* manager = nullptr;
        std::array<std::atomic<uint8_t>*, kBoards> vacuumTraps{};
        std::array<std::atomic<uint8_t>*, kBoards> degasserTraps{};
        bool debugAuto = false;
    };

    DualCarriageBoard(const char* name, int unit, ZRFauto& automation, Options options);
    ~DualCarriageBoard() override;

    using ZRFdrv::MapAnalogInput;
    using ZRFdrv::MapDigitalInput;
    using ZRFdrv::MapDigitalOutput;
    using ZRFdrv::SetConfig;

    // "EnableValvesOverride" stores (value != 0); every key answers 1.
    int SetConfig(const char* key, int32_t value1, int32_t value2) override;
    // Module 1: board 1's sensors; module 2: board 2's, in board 1's channel order. Index 1-16.
    void MapDigitalInput(int module, int index, std::atomic<uint8_t>* variable) override;
    // The valve word, index 1-16 (the module is not used).
    void MapDigitalOutput(int module, int index, std::atomic<uint8_t>* variable) override;
    // Index 1: averaged temperature, 2: averaged humidity.
    void MapAnalogInput(int module, int index, std::atomic<uint16_t>* variable) override;
    void Execute() override;

    // The mirrored board's sensor word in board 1's channel order: the eight 2-bit groups reversed.
    static uint16_t MirrorInputs(uint16_t word);
    // The valve word for the mirrored board: each nibble bit-reversed, the nibbles 0-1-2-3 going to
    // 2-3-0-1.
    static uint16_t MirrorOutputs(uint16_t word);

    KTB183& Board(int n) const { return *boards_.at(n - 1); }
    bool ValvesOverride() const { return valvesOverride_.load() != 0; }

  private:
    struct BoardWords {
        uint8_t* inputs = nullptr;              // the board's 16-bit sensor word
        uint8_t* outputs = nullptr;             // its 16-bit valve word
        const uint16_t* environment = nullptr;  // its temperature and humidity
    };

    std::atomic<uint8_t> valvesOverride_{0};
    std::array<std::unique_ptr<KTB183>, kBoards> boards_;
    std::array<uint16_t, 2> averaged_{};  // temperature, humidity (host order, read by the input words)
    std::vector<uint16_t> inputTable_;
    std::array<std::array<uint8_t, 2>, kBoards> inputWords_{};  // little-endian, module 1 and 2
    std::vector<uint16_t> outputTable_;
    std::array<uint8_t, 2> outputWord_{};  // little-endian
    std::array<BoardWords, kBoards> words_{};
};

class PLOTTER;

// The two-carriage machine's carriage device: the unit "DualCarriage" (120105) added to the machine as
// its carriage driver, the level sensors of both carriages (channels 1-8 and 9-16), the valves of both
// valve groups and the averaged environment mapped to the machine's points. Null when not created.
DualCarriageBoard* SetupDualCarriage(PLOTTER& plotter, const DualCarriageBoard::Options& options);
