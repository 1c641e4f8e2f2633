#pragma once
// A simulated KTB184 ink-supply board (ktb_board_model.h) with the EEPROM behind its two calibration
// banks: objects 0x2075 and 0x2076, slots 1-10 (32 bits each) and sub 11, the bank's EEPROM command.
// Writing 2 to sub 11 stores the bank's slots in the EEPROM, writing 1 reads them back from it; the
// command reads back as 0 once done. Every start of the board (power-on, new firmware, a reset of the
// node) fills the slots from the EEPROM. 0x207F is the board's status byte.
#include <array>
#include <cstdint>

#include "simulators/canopen/ktb_board_model.h"

namespace sim {

class KtbInkSupplyModel final : public KtbBoardModel {
  public:
    static constexpr int kSlots = 10;
    using Bank = std::array<uint32_t, kSlots>;

    explicit KtbInkSupplyModel(KtbModelSettings board);

    // The EEPROM's copy of bank 0 or 1, and how often each was stored.
    Bank eeprom(int bank) const;
    int stores(int bank) const;
    void setStatus(uint8_t status);

  protected:
    void afterDownload(uint16_t index, uint8_t sub, NodeIo& io) override;
    void afterFrame(const Frame& f, NodeIo& io) override;
    void afterBoot() override;

  private:
    void load(int bank);

    std::array<Bank, 2> eeprom_{};
    std::array<int, 2> stores_{};
    uint8_t status_ = 0;
};

}  // namespace sim
