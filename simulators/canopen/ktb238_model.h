#pragma once
// A simulated keypad board, KTB238 or KTB243 (ktb_board_model.h): twelve keys of two contacts each and
// twelve two-bit LEDs. The board sends its input word (contact c of key k is bit 2(k-1) + c-1) in PDO
// 1 and keeps it in 0x2011 sub 1; it takes the LED states from received PDO 1 (LED n in bits 2(n-1) and
// 2(n-1)+1). Objects 0x2011 subs 40 and 41 hold the board's key settings.
#include <cstdint>
#include <string>

#include "simulators/canopen/ktb_board_model.h"

namespace sim {

// `deviceName` begins with "KT238" or "KT243".
KtbModelSettings ktb238Model(uint8_t node, std::string deviceName, std::string software);

class Ktb238Model : public KtbBoardModel {
  public:
    Ktb238Model(uint8_t node, std::string deviceName, std::string software);

    // Key 1-12, contact 1-2.
    void press(int key, int contact);
    void release(int key, int contact);
    uint32_t inputWord() const;
    // The state of LED 1-12 as last received.
    int led(int n) const;

  private:
    void setContact(int key, int contact, bool pressed);
};

}  // namespace sim
