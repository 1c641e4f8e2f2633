/*
 * Keeps each bank twice: as live objects the host reads and writes, and as eeprom_, which changes
 * only on a store. Boot and load copy eeprom_ to the objects, a store copies them back. Public
 * methods lock mutex_, while the protected hooks and load use the same state without taking it.
 */
#include "simulators/canopen/ktb_ink_supply_model.h"

namespace sim {

namespace {

constexpr uint16_t kBanks[] = {0x2075, 0x2076};
constexpr uint8_t kCommandSub = 11;
constexpr uint32_t kStore = 2, kLoad = 1;
constexpr uint16_t kStatusObject = 0x207F;

}  // namespace

KtbInkSupplyModel::KtbInkSupplyModel(KtbModelSettings board) : KtbBoardModel(std::move(board)) {}

void KtbInkSupplyModel::afterBoot() {
    load(0);
    load(1);
    put(kStatusObject, 0, status_);
}

void KtbInkSupplyModel::load(int bank) {
    for (int slot = 1; slot <= kSlots; ++slot)
        put(kBanks[bank], static_cast<uint8_t>(slot), eeprom_[bank][slot - 1]);
}

void KtbInkSupplyModel::afterDownload(uint16_t index, uint8_t sub, NodeIo&) {
    // Index 0x2076 gives bank 1, an unrelated index -1. A write to a slot ends here too: it
    // changes the live object alone and is lost at the next boot or load unless stored first.
    const int bank = index == kBanks[0] ? 0 : index == kBanks[1] ? 1 : -1;
    if (bank < 0 || sub != kCommandSub) return;
    const uint32_t command = u32(index, sub);
    if (command == kStore) {
        for (int slot = 1; slot <= kSlots; ++slot)
            eeprom_[bank][slot - 1] = u32(index, static_cast<uint8_t>(slot));
        ++stores_[bank];
    } else if (command == kLoad) {
        load(bank);
    }
    // An unknown command such as 5 is cleared as well and does nothing else.
    put(index, sub, 0);
}

void KtbInkSupplyModel::afterFrame(const Frame& f, NodeIo&) {
    // A reset of the node (NMT 0x81, to every node or to this one) restores every object: the board
    // starts again and takes its slots from the EEPROM, as at power-on.
    const bool resetNode = f.id == 0x000 && !f.rtr && f.len >= 2 && f.data[0] == 0x81 &&
                           (f.data[1] == 0 || f.data[1] == nodeId());
    if (resetNode) afterBoot();
}

KtbInkSupplyModel::Bank KtbInkSupplyModel::eeprom(int bank) const {
    std::lock_guard lock(mutex_);
    return eeprom_.at(bank);
}

int KtbInkSupplyModel::stores(int bank) const {
    std::lock_guard lock(mutex_);
    return stores_.at(bank);
}

void KtbInkSupplyModel::setStatus(uint8_t status) {
    std::lock_guard lock(mutex_);
    status_ = status;
    put(kStatusObject, 0, status);
}

}  // namespace sim
