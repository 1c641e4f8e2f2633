/*
 * Describes a base board whose eight positions each get a kind object and the configuration object
 * of that kind, and answers and counts reads of the kinds. onFrame writes the kind to be reported
 * into the object dictionary just before the base class handles the same frame, so the base sends
 * it as the answer. The pending and read counts are guarded by the mutex inherited from
 * KtbBoardModel.
 */
#include "simulators/canopen/ktb112_model.h"

namespace sim {

namespace {

constexpr uint16_t kKindObject = 0x2000;

// The configuration object of a module kind: its base and its sub-indexes with their types.
struct ModuleObject {
    uint16_t base;
    std::vector<std::pair<int, const char*>> subs;
};

ModuleObject moduleObject(uint8_t kind) {
    switch (kind) {
        case 1:
            return {0x2021, {{3, "u8"}, {4, "u8"}}};
        case 2:
            return {0x2031, {{3, "u8"}, {4, "u16"}, {5, "u16"}}};
        case 3:
            return {0x2011, {{15, "u8"}, {16, "u16"}, {17, "u16"}}};
        case 4:
            return {0x2041,
                    {{9, "u8"}, {10, "u8"}, {12, "u8"}, {13, "u8"}, {14, "u8"}, {15, "u8"}, {16, "u8"}}};
        default:
            // Any other kind has no sub-indexes, so the loop over them adds no line and the base 0
            // is never used.
            return {0, {}};
    }
}

bool isUploadRequest(const Frame& f, uint8_t node) {
    // The top three bits of an SDO upload request are 2 (0x40 >> 5).
    return f.id == 0x600u + node && !f.rtr && f.len == 8 && (f.data[0] >> 5) == 2;
}

}  // namespace

KtbModelSettings ktb112Model(uint8_t node, std::string software, const Ktb112Kinds& kinds) {
    KtbModelSettings s = ktbBoard(node, "KT112 IO BASE", std::move(software), 8, 8);
    // From PDO 5 on the default bases do not fit: they would give 0x580 and 0x600, the CANopen SDO
    // identifiers.
    s.sentCobIds = {0x180, 0x280, 0x380, 0x480, 0x680, 0x1C0, 0x2C0, 0x3C0};
    s.receivedCobIds = {0x200, 0x300, 0x400, 0x500, 0x780, 0x240, 0x340, 0x440};
    for (int m = 1; m <= 8; ++m) {
        const uint8_t kind = kinds[m - 1];
        s.objects += ktbObjectLine(kKindObject, m, "u8", "ro", kind);
        // Kind 2 at position 3 gets its subs 3, 4 and 5 in object 0x2031 + 2 = 0x2033.
        const ModuleObject object = moduleObject(kind);
        for (const auto& [sub, type] : object.subs)
            s.objects += ktbObjectLine(static_cast<uint16_t>(object.base + m - 1), sub, type, "rw", 0);
    }
    return s;
}

Ktb112Model::Ktb112Model(uint8_t node, std::string software, const Ktb112Kinds& kinds)
    : KtbBoardModel(ktb112Model(node, std::move(software), kinds)), kinds_(kinds) {}

void Ktb112Model::setNotReady(int position, int reads) {
    std::lock_guard lock(mutex_);
    // Replaces the reads still pending instead of adding to them; 0 ends the "not ready" answers.
    if (position >= 1 && position <= 8) notReady_[position - 1] = reads;
}

int Ktb112Model::kindReads(int position) const {
    std::lock_guard lock(mutex_);
    return position >= 1 && position <= 8 ? kindReads_[position - 1] : 0;
}

void Ktb112Model::onFrame(const Frame& f, NodeIo& io) {
    {
        // The lock ends with this block because the base class's onFrame takes the same
        // non-recursive mutex.
        std::lock_guard lock(mutex_);
        const auto index = static_cast<uint16_t>(f.data[1] | f.data[2] << 8);
        const uint8_t position = f.data[3];
        if (isUploadRequest(f, nodeId()) && index == kKindObject && position >= 1 && position <= 8) {
            ++kindReads_[position - 1];
            int& pending = notReady_[position - 1];
            // Written at every read, so the real kind replaces an earlier 254: after
            // setNotReady(2, 3) three reads answer 254 and the fourth the kind.
            put(kKindObject, position, pending > 0 ? kNotReady : kinds_[position - 1]);
            if (pending > 0) --pending;
        }
    }
    KtbBoardModel::onFrame(f, io);
}

}  // namespace sim
