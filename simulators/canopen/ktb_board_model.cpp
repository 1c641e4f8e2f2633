/*
 * Runs a board as two nodes, a bootloader and an application built from a text description, and
 * gives each incoming frame to one of them. An accepted image changes the software version in the
 * settings, and the application is then rebuilt from them. Small NodeIo wrappers stand between the
 * nodes and the bus to hold back the bootloader's boot-up message and to count process data. One
 * non-recursive mutex guards the state; hooks of derived boards run inside it and must use the
 * helpers that do not lock, not the public accessors.
 */
#include "simulators/canopen/ktb_board_model.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace sim {

std::string ktbObjectLine(uint16_t index, int sub, const char* type, const char* access, long long value) {
    char text[96];
    std::snprintf(text, sizeof text, "object 0x%04X %d %s %s %lld\n", index, sub, type, access, value);
    return text;
}

namespace {

std::string textLine(uint16_t index, const std::string& value) {
    // Has room for a value of 63 characters with its closing quote and newline.
    char text[96];
    std::snprintf(text, sizeof text, "object 0x%04X 0 string const \"%s\"\n", index, value.c_str());
    return text;
}

// The COB-ID base of PDO n: the board's own, or the default of the position.
int cobIdBase(const std::vector<uint16_t>& own, int n, int byDefault) {
    // n counts from 1. The list may be shorter than the number of PDOs: positions past its end
    // take the default, and an empty list gives defaults throughout.
    return static_cast<size_t>(n) <= own.size() ? own[n - 1] : byDefault;
}

std::string pdoLines(const KtbModelSettings& s) {
    std::string text;
    char line[64];
    for (int n = 1; n <= s.sentPdos; ++n) {
        // Each PDO carries one whole 64-bit object. Sent PDO 2 gives object 0x2102 and, without a
        // base of its own, the line "tpdo 2 +0x280 0x2102:0".
        text += ktbObjectLine(static_cast<uint16_t>(kKtbSentData + n), 0, "u64", "ro", 0);
        std::snprintf(line, sizeof line, "tpdo %d +0x%X 0x%04X:0\n", n,
                      cobIdBase(s.sentCobIds, n, 0x80 + 0x100 * n), kKtbSentData + n);
        text += line;
    }
    // Received PDOs work the same way from 0x200 up: PDO 2 is object 0x2182 at 0x300 + node.
    for (int n = 1; n <= s.receivedPdos; ++n) {
        text += ktbObjectLine(static_cast<uint16_t>(kKtbReceivedData + n), 0, "u64", "rw", 0);
        std::snprintf(line, sizeof line, "rpdo %d +0x%X 0x%04X:0\n", n,
                      cobIdBase(s.receivedCobIds, n, 0x100 + 0x100 * n), kKtbReceivedData + n);
        text += line;
    }
    return text;
}

NodeDescription describe(const KtbModelSettings& s) {
    // With a three-digit node number this holds a device name of up to 36 characters; a longer one
    // would cut into the heartbeat line.
    char head[64];
    std::snprintf(head, sizeof head, "node %u\nname %s\nheartbeat 0\n", s.node, s.deviceName.c_str());
    std::string text = head;
    text += textLine(0x1008, s.deviceName) + textLine(0x1009, s.hardware) + textLine(0x100A, s.software);
    text += s.objects + pdoLines(s);
    ParseResult parsed = parseNodeDescription(text);
    // A description that does not parse yields an empty node description, not an error.
    return parsed.description ? *parsed.description : NodeDescription{};
}

// The motor object 0x2071 of the motor boards: its sub-indexes and their widths.
std::string motorObjects(bool ktb196) {
    std::string text;
    for (int sub = 1; sub <= 42; ++sub) {
        // Every sub-index starts as a u16 of 0 and the tests below change the exceptions. Their
        // type ranges do not overlap, so the order of the tests does not matter.
        const char* type = "u16";
        long long value = 0;
        if (sub == 11 || (sub >= 14 && sub <= 23)) type = "i32";
        if (sub == 28 || (sub >= 29 && sub <= 31) || sub == 39 || sub == 40) type = "u8";
        if (sub == 3) value = 0x2800;
        if (sub == 7 || sub == 8) value = 1000;
        if (sub == 12 || sub == 13) value = 100;
        text += ktbObjectLine(0x2071, sub, type, "rw", value);
    }
    if (!ktb196) text += ktbObjectLine(0x2011, 16, "u16", "rw", 0);
    return text;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    // toupper is undefined for negative values, which a plain char can hold, hence the cast to
    // unsigned char.
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

}  // namespace

KtbModelSettings ktbBoard(uint8_t node, std::string deviceName, std::string software, int sentPdos,
                          int receivedPdos) {
    // Whatever is not set here keeps its default from KtbModelSettings, such as hardware "01", a
    // restart time of 20 ms and no COB-ID lists of its own.
    KtbModelSettings s;
    s.node = node;
    s.deviceName = std::move(deviceName);
    s.software = std::move(software);
    s.sentPdos = sentPdos;
    s.receivedPdos = receivedPdos;
    return s;
}

KtbModelSettings ktb183Model(uint8_t node, std::string software) {
    KtbModelSettings s = ktbBoard(node, "KT183 MOTOR-IO", std::move(software), 3);
    s.objects = motorObjects(false);
    return s;
}

KtbModelSettings ktb196Model(uint8_t node, std::string software) {
    KtbModelSettings s = ktb183Model(node, std::move(software));
    s.deviceName = "KT196 MOTOR";
    // Replaces the objects taken over from ktb183Model; appending would declare 0x2071 twice.
    s.objects = motorObjects(true);
    return s;
}

KtbModelSettings ktb184Model(uint8_t node, std::string software, std::string hardware) {
    KtbModelSettings s = ktbBoard(node, "KT184 INK SUPPLY", std::move(software), 3);
    s.hardware = std::move(hardware);
    for (int sub : {16, 17, 33, 34, 35}) s.objects += ktbObjectLine(0x2011, sub, "u16", "rw", 0);
    s.objects += ktbObjectLine(0x2011, 36, "u8", "rw", 0) + ktbObjectLine(0x2011, 37, "u8", "rw", 0);
    // Both banks have the same layout: ten u32 slots and a u8 at sub 11.
    for (uint16_t bank : {0x2075, 0x2076}) {
        for (int slot = 1; slot <= 10; ++slot) s.objects += ktbObjectLine(bank, slot, "u32", "rw", 0);
        s.objects += ktbObjectLine(bank, 11, "u8", "rw", 0);
    }
    s.objects += ktbObjectLine(0x207F, 0, "u8", "ro", 0);
    return s;
}

KtbModelSettings ktb224Model(uint8_t node, std::string software) {
    KtbModelSettings s = ktbBoard(node, "KT224 IO", std::move(software));
    // Both ends of the range are included, so a single sub-index is given as first and last.
    const auto add = [&](int first, int last, const char* type) {
        for (int sub = first; sub <= last; ++sub) s.objects += ktbObjectLine(0x2011, sub, type, "rw", 0);
    };
    add(8, 11, "u8");
    add(16, 19, "u16");
    add(20, 20, "u8");
    add(21, 21, "u16");
    add(22, 22, "u8");
    add(23, 23, "u16");
    add(40, 57, "u8");  // latch modes 40-47, latch times 48-55, actions 56-57
    add(58, 59, "u16");
    add(60, 63, "u8");
    return s;
}

// The first S0 record long enough to be one decides the result; if its text does not end in four
// digits, later records are not tried.
std::optional<std::string> imageVersion(const BootloaderNode::Image& image) {
    for (const std::string& line : image.lines) {
        // Ten characters are the least a record can have: type, count, address and checksum with
        // no text.
        if (line.size() < 10 || line.compare(0, 2, "S0") != 0) continue;
        // Count, two address bytes, the text, the checksum.
        std::string text;
        // The text begins at character 8 and the loop stops before the two checksum digits. In an
        // 18-character record with the text 30313132, i runs 8, 10, 12, 14 and gives "0112".
        for (size_t i = 8; i + 3 < line.size(); i += 2) {
            const int hi = hexDigit(line[i]), lo = hexDigit(line[i + 1]);
            if (hi < 0 || lo < 0) return std::nullopt;
            text += static_cast<char>(hi * 16 + lo);
        }
        if (text.size() < 4) return std::nullopt;
        // Text before the digits is allowed: "KT1830112" also gives "0112".
        const std::string digits = text.substr(text.size() - 4);
        if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return std::nullopt;
        return digits;
    }
    return std::nullopt;
}

// What the bootloader sends, without its boot-up message: the application sends the board's one.
class KtbBoardModel::QuietBoot : public NodeIo {
  public:
    QuietBoot(NodeIo& io, uint8_t node) : io_(io), node_(node) {}
    void send(const Frame& f) override {
        // 0x700 + node is the CANopen boot-up and heartbeat identifier. Without this filter a
        // restart would show two boot-up messages.
        if (f.id != 0x700u + node_) io_.send(f);
    }
    TimePoint now() const override { return io_.now(); }

  private:
    NodeIo& io_;
    uint8_t node_;
};

// What the application sends, with its process data counted.
class KtbBoardModel::CountingIo : public NodeIo {
  public:
    CountingIo(NodeIo& io, const KtbModelSettings& settings, uint64_t& count)
        : io_(io), settings_(settings), count_(count) {}
    void send(const Frame& f) override {
        // Taking off the node number leaves the COB-ID base. For node 5 with three sent PDOs,
        // 0x285 gives 0x280 and counts, while the SDO answer 0x585 gives 0x580, past the end at
        // 0x480. Remote frames do not count, but every frame is passed on.
        const uint32_t base = f.id - settings_.node;
        if (!f.rtr && (base & 0xFF) == 0x80 && base >= 0x180 && base < 0x180u + 0x100u * settings_.sentPdos)
            ++count_;
        io_.send(f);
    }
    TimePoint now() const override { return io_.now(); }

  private:
    NodeIo& io_;
    const KtbModelSettings& settings_;
    uint64_t& count_;
};

KtbBoardModel::KtbBoardModel(KtbModelSettings settings)
    : settings_(std::move(settings)), bootloader_([this] {
          // Reads settings_, which must therefore stay declared before bootloader_ in the class.
          BootloaderOptions o;
          o.node = settings_.node;
          o.restartTime = settings_.restartTime;
          return o;
      }()) {}

// The caller holds mutex_. The new node starts with the values of the description, so earlier
// downloads to objects are gone, while downloads_ and pdosSent_ carry on over restarts.
void KtbBoardModel::startApplication(NodeIo& io) {
    app_ = std::make_unique<CanopenNode>(describe(settings_));
    CountingIo counting(io, settings_, pdosSent_);
    app_->onPowerOn(counting);
    ++boots_;
    // Called last, so the hook can already read and write the new node's objects.
    afterBoot();
}

void KtbBoardModel::onPowerOn(NodeIo& io) {
    std::lock_guard lock(mutex_);
    // The bootloader hands over to the application at once: it answers the reset request from the start.
    startApplication(io);
}

void KtbBoardModel::onFrame(const Frame& f, NodeIo& io) {
    std::lock_guard lock(mutex_);
    QuietBoot quiet(io, settings_.node);
    // The bootloader gets every frame while it is active. While the application runs it gets only
    // the reset request, which the application then never sees.
    if (bootloader_.mode() == BootloaderNode::Mode::Bootloader ||
        (f.id == 0x600u + settings_.node && !f.rtr && isResetRequest(f))) {
        bootloader_.onFrame(f, quiet);
        return;
    }
    CountingIo counting(io, settings_, pdosSent_);
    app_->onFrame(f, counting);
    // Must follow the application's onFrame, because it reads the new value back from the node.
    noteDownload(f, io);
    afterFrame(f, io);
}

void KtbBoardModel::noteDownload(const Frame& f, NodeIo& io) {
    // Only the request that opens an SDO download passes (top three bits 1); answers, uploads and
    // further segments do not.
    if (f.id != 0x600u + settings_.node || f.rtr || f.len < 8 || (f.data[0] >> 5) != 1) return;
    const auto index = static_cast<uint16_t>(f.data[1] | f.data[2] << 8);
    // Indexes below 0x2000 belong to the CANopen communication objects, not to the board.
    if (index < 0x2000) return;
    const uint8_t sub = f.data[3];
    // Records what the object holds now, cut to its low 32 bits, not the bytes of the frame.
    downloads_.push_back({index, sub, u32(index, sub)});
    afterDownload(index, sub, io);
}

void KtbBoardModel::onTick(NodeIo& io) {
    std::lock_guard lock(mutex_);
    QuietBoot quiet(io, settings_.node);
    // The bootloader is ticked even while the application runs, and before the check below, so a
    // newly accepted image is noticed in the same tick.
    bootloader_.onTick(quiet);
    // The count is compared with the last one seen, so each change restarts the application once.
    if (const int accepted = bootloader_.imagesAccepted(); accepted != accepted_) {
        accepted_ = accepted;
        // Must precede startApplication, which puts the version into object 0x100A. Without a
        // version in the image the old one stays.
        if (auto version = imageVersion(bootloader_.lastImage())) settings_.software = *version;
        startApplication(io);
        return;
    }
    // While the bootloader is active the application stands still: it gets no ticks and step() is
    // not called.
    if (bootloader_.mode() == BootloaderNode::Mode::Bootloader) return;
    CountingIo counting(io, settings_, pdosSent_);
    app_->onTick(counting);
    step(io);
}

// ---- Values ----

uint32_t KtbBoardModel::u32(uint16_t index, uint8_t sub) const {
    // A missing object and a board not yet powered on both read as 0; number() tells them apart
    // from a real 0.
    const auto v = app_ ? app_->number(index, sub) : std::nullopt;
    return v ? static_cast<uint32_t>(v->value) : 0;
}

void KtbBoardModel::put(uint16_t index, uint8_t sub, uint32_t value) {
    // Before the first power-on the value is dropped, not stored for later.
    if (app_) app_->setNumber(index, sub, value);
}

uint64_t KtbBoardModel::sentLocked(int n) const {
    const auto v = app_ ? app_->number(static_cast<uint16_t>(kKtbSentData + n), 0) : std::nullopt;
    return v ? v->value : 0;
}

void KtbBoardModel::setSentLocked(int n, uint64_t value) {
    if (app_) app_->setNumber(static_cast<uint16_t>(kKtbSentData + n), 0, value);
}

uint64_t KtbBoardModel::receivedLocked(int n) const {
    const auto v = app_ ? app_->number(static_cast<uint16_t>(kKtbReceivedData + n), 0) : std::nullopt;
    return v ? v->value : 0;
}

std::string KtbBoardModel::software() const {
    std::lock_guard lock(mutex_);
    return settings_.software;
}

bool KtbBoardModel::inBootloader() const {
    std::lock_guard lock(mutex_);
    return bootloader_.mode() == BootloaderNode::Mode::Bootloader;
}

int KtbBoardModel::updates() const {
    std::lock_guard lock(mutex_);
    // Images onTick has acted on, so the count goes up together with the restart of the
    // application.
    return accepted_;
}

uint64_t KtbBoardModel::pdosSent() const {
    std::lock_guard lock(mutex_);
    return pdosSent_;
}

int KtbBoardModel::boots() const {
    std::lock_guard lock(mutex_);
    return boots_;
}

std::optional<std::vector<uint8_t>> KtbBoardModel::value(uint16_t index, uint8_t sub) const {
    std::lock_guard lock(mutex_);
    return app_ ? app_->value(index, sub) : std::nullopt;
}

std::optional<uint32_t> KtbBoardModel::number(uint16_t index, uint8_t sub) const {
    std::lock_guard lock(mutex_);
    const auto v = app_ ? app_->number(index, sub) : std::nullopt;
    if (!v) return std::nullopt;
    return static_cast<uint32_t>(v->value);
}

bool KtbBoardModel::setValue(uint16_t index, uint8_t sub, std::vector<uint8_t> bytes) {
    std::lock_guard lock(mutex_);
    // False before power-on, otherwise the node's own verdict.
    return app_ && app_->setValue(index, sub, std::move(bytes));
}

void KtbBoardModel::setSent(int n, uint64_t value) {
    std::lock_guard lock(mutex_);
    // The locking accessors wrap the Locked helpers, which hooks call directly because the mutex
    // is already held there.
    setSentLocked(n, value);
}

uint64_t KtbBoardModel::sent(int n) const {
    std::lock_guard lock(mutex_);
    return sentLocked(n);
}

uint64_t KtbBoardModel::received(int n) const {
    std::lock_guard lock(mutex_);
    return receivedLocked(n);
}

std::vector<KtbBoardModel::Download> KtbBoardModel::downloads() const {
    std::lock_guard lock(mutex_);
    return downloads_;
}

int KtbBoardModel::writes(uint16_t index, uint8_t sub) const {
    std::lock_guard lock(mutex_);
    // Counts in the download log, so only writes to indexes from 0x2000 up appear, including those
    // from before a restart.
    return static_cast<int>(std::count_if(downloads_.begin(), downloads_.end(), [&](const Download& d) {
        return d.index == index && d.subindex == sub;
    }));
}

}  // namespace sim
