#pragma once
// KTB238, the driver of the operator keypad (a KTB238 or KTB243 board): twelve keys with two contacts
// each and twelve two-bit LEDs. Each contact can be bound to a command code for its press, release and
// long press (held 1500 ms); the driver posts that code to the main panel, so that a key does what the
// matching button of the touch screen does. Variables can stand for contacts ("AddInput:"), and the
// driver can be created without a board, to work on such inputs alone.
//
// Threads: SetConfig and the bindings before the loop starts; Execute on the automation thread, which
// posts the commands to the UI thread's queue; Startup on the fieldbus connect thread. The added
// inputs' variables are read without locks (atomics).
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "devices/base/io_records.h"
#include "devices/ktb/ktb_board.h"

class KTB238 : public KtbBoard {
  public:
    static constexpr int kKeys = 12;
    static constexpr int kContacts = 2;
    static constexpr int kLeds = 12;
    static constexpr size_t kMaxAddedInputs = 128;
    static constexpr int64_t kLongPressMs = 1500;

    static const KtbClass kClass;

    // Without a device address (null) the driver has no board.
    static std::unique_ptr<KTB238> Create(const char* name, int unit, const char* spec);
    KTB238(ACC_MANAGER& manager, const char* name, int unit, const char* spec);

    using KtbBoard::BindCommand;
    using KtbBoard::BindStatus;
    using KtbBoard::SetConfig;

    // "OnPress:k.c", "OnRelease:k.c", "OnLongPress:k.c", "OnChange:k" or "OnChange:k.c" with the command
    // code in values[0]; a key or contact outside its range is refused with a log line. Always 1.
    int SetConfigValues(const char* key, std::span<const int32_t> values) override;
    // "AddInput:k.c": the contact is pressed while the variable is not 0 (at most 128 of them). Always 1.
    int SetConfigVariable(const char* key, const std::atomic<uint8_t>* variable);
    // "Led:n": the variable drives LED n (its low two bits).
    void BindCommand(int axis, const char* name, std::atomic<uint8_t>* variable) override;
    // "Button:k.c": the variable follows the contact's state.
    void BindStatus(int axis, const char* name, std::atomic<uint8_t>* variable) override;
    void Execute() override;
    int Startup() override;

    // The board's name at the last start-up: "KTB238" or "KTB243" (empty before).
    std::string BoardName() const { return boardName_; }

  protected:
    std::string VersionText(std::string_view characters) const override;
    bool MayUpdate() const override { return boardName_ == "KTB243"; }

  private:
    struct Contact {
        int key = 0;      // 1-12
        int contact = 0;  // 1-2
        uint32_t Mask() const { return 1u << (2 * (key - 1) + contact - 1); }
    };
    struct AddedInput {
        uint32_t mask = 0;
        const std::atomic<uint8_t>* variable = nullptr;
    };
    using CodeTable = std::array<std::array<int32_t, kContacts>, kKeys>;

    // The key reference after the prefix: "k.c", or "k" when `keyOnly` is allowed (contact 0).
    bool ParseReference(const char* key, size_t prefixLength, bool keyOnly, Contact& out);
    void Post(int32_t code, int64_t argument);
    void SetCode(CodeTable& table, const Contact& c, int32_t code);
    void StepLongPress(uint32_t inputs);
    void TakeChanges(uint32_t inputs);
    uint32_t Inputs() const;

    CodeTable pressCodes_{};
    CodeTable releaseCodes_{};
    CodeTable longPressCodes_{};
    std::array<std::array<uint8_t, kContacts>, kKeys> longPressEnabled_{};
    std::array<std::array<std::atomic<uint8_t>, kContacts>, kKeys> contactStates_{};
    std::array<std::atomic<uint8_t>, kLeds> ledStates_{};
    std::array<AddedInput, kMaxAddedInputs> addedInputs_{};
    size_t addedCount_ = 0;

    std::atomic<uint32_t> previous_{0};
    std::atomic<uint32_t> snapshot_{0};
    std::atomic<bool> synchronised_{true};  // the received word has matched the start-up snapshot
    uint32_t pendingMask_ = 0;              // the contact whose long press is pending; 0: none
    Contact pending_;
    PerfTimer holdTimer_;
    std::string boardName_;
};
