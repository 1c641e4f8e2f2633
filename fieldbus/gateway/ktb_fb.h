#pragma once
// Function blocks that run inside a KTB204 gateway next to its CAN lines, so that a fast loop (the
// tension control of a moving roll) does not depend on the host's cycle. The host creates them, wires
// their inputs and outputs to PDO data and to each other by 32-bit addresses, downloads them at connect
// time, feeds their host-written inputs like PDOs on the gateway's pseudo-line 5, and can have the
// gateway stream their values back for monitoring.
#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class KTB204;

// One row of a block's value table: the two 32-bit halves of a 64-bit slot and their names.
struct KtbFbValue {
    uint8_t slot;  // 1-4
    uint8_t cls;   // 0 input, 1 output, 2 alert
    const char* low;
    const char* high;  // "" when the half has no name
};

class KTB_FB {
  public:
    enum Kind : int32_t { kSelector = 1, kDelta = 2, kPid = 3, kCompute = 4 };
    static constexpr size_t kNameLength = 31;
    static constexpr int kSlots = 4;
    static constexpr int kMaxParameters = 15;

    struct Connection {
        int32_t offset;    // of the block's half in bytes: slot * 8 - 8, + 4 for a high half
        uint32_t address;  // the other end
    };

    virtual ~KTB_FB() = default;
    KTB_FB(const KTB_FB&) = delete;
    KTB_FB& operator=(const KTB_FB&) = delete;

    // Computes the display values (the PID's); nothing for the other kinds. UI thread.
    virtual void Refresh() {}
    // Creates the block in the gateway, writes its parameters and wiring and registers its monitor
    // entries. False when the block could not be created or monitored.
    bool Download(KTB204& gateway);

    // The gateway address of the value half of that name (case ignored); 0 when there is none.
    uint32_t ParameterAddress(std::string_view name) const;
    // Feeds an input half from the gateway address `source`; false when the block has no such input.
    bool ConnectInput(std::string_view inputName, uint32_t source);
    // Sends an output half to the gateway address `destination`; false when there is no such output.
    bool ConnectOutput(uint32_t destination, std::string_view outputName);
    // Writes one parameter into the running block.
    bool WriteParameter(int index);
    // Starts (rate > 0) or stops (0) the gateway's streaming of the block's values.
    void SetMonitoring(int rate);

    // --- Used by the gateway ---
    void Attach(KTB204& gateway, const char* name, int32_t id);
    // Appends a PDO record for each host-fed input that changed since it was last sent.
    void SendInputs(KTB204& gateway);
    // Values streamed back (RD_PDO_OBJECT on line 5): direction 1 outputs, 0 inputs (merged under the
    // gateway-fed bits); PDO 255 carries all four.
    void OnStreamedValues(uint8_t pdo, uint8_t direction, const std::array<uint64_t, 4>& values);

    // The host's value of an input slot (1-4) and of one of its halves.
    void SetInput(int slot, uint64_t value);
    bool SetInputHalf(std::string_view name, uint32_t value);
    uint64_t Input(int slot) const { return inputs[slot - 1].load(); }
    uint64_t Output(int slot) const { return outputs[slot - 1].load(); }

    // --- Fields ---
    std::string name;
    int32_t id = 0;
    std::array<std::atomic<uint64_t>, kSlots> inputs{};
    std::array<std::atomic<uint64_t>, kSlots> outputs{};
    std::array<uint32_t, kMaxParameters> parameters{};
    float resultScaled = 0, valueScaled = 0, ffwdScaled = 0;
    bool setPointIsFloat = false;
    const std::span<const KtbFbValue> valueTable;
    const std::span<const char* const> parameterNames;
    std::array<uint64_t, kSlots> gatewayMasks{};
    KTB204* gateway = nullptr;
    const Kind kind;
    const int32_t parameterCount;
    const uint8_t inputCount;
    std::vector<Connection> inputConnections;
    std::vector<Connection> outputConnections;
    int32_t monitorEntryIn = 0;
    int32_t monitorEntryOut = 0;
    int32_t alertSlot = 0;
    std::array<uint64_t, kSlots> lastSent{};

  protected:
    KTB_FB(Kind kind, std::span<const KtbFbValue> table, std::span<const char* const> parameterNames,
           uint8_t inputCount);
    // Written after a successful download (the compute block's formula).
    virtual void DownloadExtra(KTB204&) {}
    bool WriteWord(KTB204& gateway, uint16_t index, uint8_t subindex, uint32_t value) const;
    uint32_t OutputHalf(int slot, int half) const;
    uint32_t InputHalf(int slot, int half) const;

  private:
    struct Found {
        const KtbFbValue* value;
        int half;
    };
    std::optional<Found> Find(std::string_view name) const;
    bool DownloadWiring(KTB204& gateway);
    bool RegisterMonitor(KTB204& gateway);
    void Merge(int slot, uint64_t value);
};

class KTB_FB_SELECTOR : public KTB_FB {
  public:
    KTB_FB_SELECTOR();
};

class KTB_FB_DELTA : public KTB_FB {
  public:
    KTB_FB_DELTA();
};

class KTB_FB_PID : public KTB_FB {
  public:
    KTB_FB_PID();
    void Refresh() override;
};

class KTB_FB_COMPUTE : public KTB_FB {
  public:
    static constexpr size_t kMaxFormula = 64;
    KTB_FB_COMPUTE();
    // Appends the compiled statements of the text; false when they do not all fit into 64 words (the
    // words that fit are kept).
    bool CompileFormula(std::string_view text);

    std::array<uint32_t, kMaxFormula> formula{};
    int32_t formulaCount = 0;

  protected:
    void DownloadExtra(KTB204& gateway) override;
};

// The word of each statement of a formula text ("v3=v1+v2;"), continuing from `previous` (the word of
// the statement before, 0 for none).
std::vector<uint32_t> CompileFormulaWords(std::string_view text, uint32_t previous);
// The gateway words of a connection (see the download).
uint32_t KtbFbSourceWord(uint32_t address);
uint32_t KtbFbBlockWord(uint32_t base, uint32_t address, int32_t offset, int32_t id);
uint32_t KtbFbOutputDestinationWord(uint32_t address);
