/*
 * Turns the contacts of a key panel into application commands and drives its LEDs. The
 * configuration calls fill tables of command codes per key and contact, and may add variables that
 * act as further contacts. Startup reads the contacts' present state as the baseline; Execute then
 * waits for the cyclic word to match it, compares each new word with the previous one and posts
 * the configured codes. A contact with a long-press code is held pending, and StepLongPress
 * decides later whether it was a short or a long press.
 */
#include "devices/ktb/ktb238.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "fieldbus/access/acc_dev.h"
#include "fieldbus/access/acc_manager.h"
#include "frameworklib/app/zrf_app.h"

namespace {

constexpr uint16_t kIoObject = 0x2011;
constexpr uint8_t kInputWordSub = 1;
constexpr size_t kPrefixLength = 5;
constexpr int kInputPdo = 0, kLedPdo = 0;

constexpr KtbRxPdo kRx[] = {{0x180, 0}};
constexpr uint16_t kTx[] = {0x200};

// Each contact takes one bit and each LED two, so LED n starts at bit 2 * (n - 1) of the sent PDO,
// as Execute writes it.
const IOPoint kIOList[] = {
    {100, "Inputs"},    {101, nullptr},     {1, "Button:1.1"},  {1, "Button:1.2"},  {1, "Button:2.1"},
    {1, "Button:2.2"},  {1, "Button:3.1"},  {1, "Button:3.2"},  {1, "Button:4.1"},  {1, "Button:4.2"},
    {1, "Button:5.1"},  {1, "Button:5.2"},  {1, "Button:6.1"},  {1, "Button:6.2"},  {1, "Button:7.1"},
    {1, "Button:7.2"},  {1, "Button:8.1"},  {1, "Button:8.2"},  {1, "Button:9.1"},  {1, "Button:9.2"},
    {1, "Button:10.1"}, {1, "Button:10.2"}, {1, "Button:11.1"}, {1, "Button:11.2"}, {1, "Button:12.1"},
    {1, "Button:12.2"}, {100, "Outputs"},   {111, nullptr},     {2, "Led:1"},       {2, "Led:2"},
    {2, "Led:3"},       {2, "Led:4"},       {2, "Led:5"},       {2, "Led:6"},       {2, "Led:7"},
    {2, "Led:8"},       {2, "Led:9"},       {2, "Led:10"},      {2, "Led:11"},      {2, "Led:12"},
    {0, nullptr},
};

bool HasPrefix(const char* text, const char* prefix) {
    // Compares without regard to case and only over the prefix, so that the key and contact
    // numbers may follow it.
    return text != nullptr && strncasecmp(text, prefix, std::strlen(prefix)) == 0;
}

}  // namespace

const KtbClass KTB238::kClass{"KTB243", 11, nullptr, kRx, kTx, KtbUpdateRule::NewerNot999};

std::unique_ptr<KTB238> KTB238::Create(const char* name, int unit, const char* spec) {
    return std::make_unique<KTB238>(AccManager(), name, unit, spec);
}

KTB238::KTB238(ACC_MANAGER& manager, const char* driverName, int unit, const char* spec)
    : KtbBoard(manager, kClass, driverName, unit, spec) {
    snapshot_ = 0;
    // The driver also works without a device, on added inputs alone; there is no image to describe
    // then.
    if (device != nullptr) DescribeImage(kIOList, sizeof kIOList);
}

// ---- Configuration ----

bool KTB238::ParseReference(const char* key, size_t prefixLength, bool keyOnly, Contact& out) {
    int k = 0, c = 0;
    // "OnPress:3.2" gives key 3, contact 2. "OnChange:3" reads one number and is accepted only
    // with keyOnly, giving contact 0, which stands for both contacts. On a refusal the output is
    // left untouched.
    const int read = std::sscanf(key + prefixLength, "%d.%d", &k, &c);
    const bool contactGiven = read == 2;
    if (read < 1 || (!contactGiven && !keyOnly) || k < 1 || k > kKeys ||
        (contactGiven && (c < 1 || c > kContacts))) {
        Log("%s refused: key 1-%d and contact 1-%d", key, kKeys, kContacts);
        return false;
    }
    out = {k, contactGiven ? c : 0};
    return true;
}

void KTB238::SetCode(CodeTable& table, const Contact& c, int32_t code) {
    // Needs a contact of at least 1; the contact 0 of a key-only reference has to be expanded
    // first, as "OnChange:" does.
    table[c.key - 1][c.contact - 1] = code;
}

int KTB238::SetConfigValues(const char* key, std::span<const int32_t> values) {
    const int32_t code = Value(values, 0);
    Contact c;
    if (HasPrefix(key, "OnPress:")) {
        if (ParseReference(key, 8, false, c)) SetCode(pressCodes_, c, code);
    } else if (HasPrefix(key, "OnRelease:")) {
        if (ParseReference(key, 10, false, c)) SetCode(releaseCodes_, c, code);
    } else if (HasPrefix(key, "OnLongPress:")) {
        if (ParseReference(key, 12, false, c)) {
            // From now on this contact's press code is no longer posted when it closes, but only
            // if it is released before the long-press time.
            longPressEnabled_[c.key - 1][c.contact - 1] = 1;
            SetCode(longPressCodes_, c, code);
        }
    } else if (HasPrefix(key, "OnChange:")) {
        if (!ParseReference(key, 9, true, c)) return 1;
        for (int contact = 1; contact <= kContacts; ++contact) {
            if (c.contact != 0 && contact != c.contact) continue;
            // Press and release share the code here; the receiver tells them apart by the
            // argument, 1 for a press and 0 for a release.
            SetCode(pressCodes_, {c.key, contact}, code);
            SetCode(releaseCodes_, {c.key, contact}, code);
        }
    }
    return 1;
}

int KTB238::SetConfigVariable(const char* key, const std::atomic<uint8_t>* variable) {
    Contact c;
    if (!HasPrefix(key, "AddInput:") || variable == nullptr || !ParseReference(key, 9, false, c)) return 1;
    if (addedCount_ == kMaxAddedInputs) {
        Log("%s refused: %zu inputs added already", key, kMaxAddedInputs);
        return 1;
    }
    // The pointer is kept and read in each cycle, so the variable has to outlive the driver.
    addedInputs_[addedCount_++] = {c.Mask(), variable};
    return 1;
}

void KTB238::BindCommand(int axis, const char* bindingName, std::atomic<uint8_t>* variable) {
    if (!HasPrefix(bindingName, "Led:")) {
        KtbBoard::BindCommand(axis, bindingName, variable);
        return;
    }
    // Text that is not a number gives 0 and is refused by the range check.
    const int n = std::atoi(bindingName + 4);
    if (n < 1 || n > kLeds) {
        Log("%s refused: LED 1-%d", bindingName, kLeds);
        return;
    }
    AddCommandBinding(&ledStates_[n - 1], variable);
}

void KTB238::BindStatus(int axis, const char* bindingName, std::atomic<uint8_t>* variable) {
    Contact c;
    if (!HasPrefix(bindingName, "Button:")) {
        KtbBoard::BindStatus(axis, bindingName, variable);
        return;
    }
    if (ParseReference(bindingName, 7, false, c))
        AddStatusBinding(variable, &contactStates_[c.key - 1][c.contact - 1]);
}

// ---- Cycle ----

void KTB238::Post(int32_t code, int64_t argument) {
    // The mapped inputs are read before the command goes out, so that its receiver does not work
    // with values from before the change.
    ReadMappedInputs();
    ZRFapp::PostCommand(static_cast<uint32_t>(code), argument);
}

uint32_t KTB238::Inputs() const {
    uint32_t inputs = device != nullptr ? RxField(kInputPdo, 0, 32) : 0;
    for (size_t k = 0; k < addedCount_; ++k)
        if (addedInputs_[k].variable->load(std::memory_order_relaxed) != 0) inputs |= addedInputs_[k].mask;
    return inputs;
}

void KTB238::StepLongPress(uint32_t inputs) {
    if (pendingMask_ == 0) return;
    const int k = pending_.key - 1, c = pending_.contact - 1;
    if ((inputs & pendingMask_) == 0) {  // released before the long press: it was a press
        // The release code, if there is one, follows from TakeChanges in the same cycle, so the
        // receiver gets the press before the release.
        if (pressCodes_[k][c] != 0) Post(pressCodes_[k][c], 1);
        pendingMask_ = 0;
    } else if (holdTimer_.start == 0) {
        // TakeChanges only clears the timer, so the hold time starts in the first cycle after the
        // press in which the contact is still closed.
        holdTimer_.Start(true);
    } else if (holdTimer_.ElapsedMs() >= kLongPressMs) {
        Post(longPressCodes_[k][c], 1);
        // Ends the wait, so the long-press code is posted once per hold and the later release
        // brings only the release code.
        pendingMask_ = 0;
    }
}

void KTB238::TakeChanges(uint32_t inputs) {
    const uint32_t changed = inputs ^ previous_.load(std::memory_order_relaxed);
    for (int key = 1; key <= kKeys; ++key) {
        for (int contact = 1; contact <= kContacts; ++contact) {
            const Contact c{key, contact};
            const uint8_t pressed = (inputs & c.Mask()) != 0 ? 1 : 0;
            std::atomic<uint8_t>& state = contactStates_[key - 1][contact - 1];
            if ((changed & c.Mask()) == 0 || state == pressed) continue;
            // The state is updated before any command is posted, so that bound status variables
            // and the command do not contradict each other.
            state = pressed;
            if (!pressed) {
                if (releaseCodes_[key - 1][contact - 1] != 0) Post(releaseCodes_[key - 1][contact - 1], 0);
            } else if (longPressEnabled_[key - 1][contact - 1]) {
                // One contact can be pending at a time; a further long-press contact takes the
                // place of the earlier one.
                pendingMask_ = c.Mask();
                pending_ = c;
                holdTimer_.Clear();
            } else if (pressCodes_[key - 1][contact - 1] != 0) {
                Post(pressCodes_[key - 1][contact - 1], 1);
            }
        }
    }
}

void KTB238::Execute() {
    if (device != nullptr) {
        // The mask keeps a state above 3 from spilling into the next LED's bits. The LEDs are sent
        // before the return below and so work while events are still held back.
        for (int n = 1; n <= kLeds; ++n) SetTxField(kLedPdo, 2 * (n - 1), 2, ledStates_[n - 1] & 3u);
        // After a start-up, events begin once the board's word matches the one read then.
        if (!synchronised_) {
            if (RxField(kInputPdo, 0, 32) != snapshot_) return;
            synchronised_ = true;
        }
    }
    const uint32_t inputs = Inputs();
    // Has to run before the comparison below, because a held contact leaves the inputs unchanged
    // while its time runs.
    StepLongPress(inputs);
    if (inputs == previous_) return;
    TakeChanges(inputs);
    previous_ = inputs;
}

// ---- Start-up ----

std::string KTB238::VersionText(std::string_view characters) const {
    return boardName_ + " V" + std::string(characters);
}

int KTB238::Startup() {
    if (device == nullptr) return kKtbStarted;
    const std::string deviceName = ReadText(0x1008, kDeviceNameLength);
    // Only the first five characters decide, so whatever follows them in the name does not matter.
    const std::string prefix = deviceName.substr(0, kPrefixLength);
    if (prefix != "KT238" && prefix != "KT243") {
        Log("Device mismatch: \"%s\" found, KT238 or KT243 expected", deviceName.c_str());
        device->manager().Disconnect();
        return kKtbDeviceMismatch;
    }
    // VersionText builds on this name, so it is set before the family's start-up runs.
    boardName_ = prefix == "KT238" ? "KTB238" : "KTB243";
    if (const int result = StartFamily(); result != kKtbStarted) return result;
    WriteValue(kIoObject, 40, 1, 5, nullptr);
    WriteValue(kIoObject, 41, 1, 2, nullptr);
    // A word that cannot be read counts as every contact released: nothing is replayed.
    uint8_t word[4] = {};
    if (device->ReadSDO(kIoObject, kInputWordSub, sizeof word, word, true) != sizeof word) {
        Log("First IN unreadable: waiting for every contact released");
        std::memset(word, 0, sizeof word);
    }
    // Assembled low byte first, whatever the host's byte order: the bytes 01 02 00 00 give 0x201.
    const uint32_t first =
        uint32_t{word[0]} | uint32_t{word[1]} << 8 | uint32_t{word[2]} << 16 | uint32_t{word[3]} << 24;
    if (Logs(2)) Log("First IN: %X", first);
    snapshot_ = first;
    // Together with the contact states below, this makes a contact already held at start-up part
    // of the baseline, so no press is posted for it.
    previous_ = first;
    for (int key = 1; key <= kKeys; ++key)
        for (int contact = 1; contact <= kContacts; ++contact)
            contactStates_[key - 1][contact - 1] = (first & Contact{key, contact}.Mask()) != 0 ? 1 : 0;
    // Makes Execute wait again after each start-up, now for the word just stored in snapshot_.
    synchronised_ = false;
    return kKtbStarted;
}
