#pragma once
// A simulated KTB112 I/O base board (ktb_board_model.h) with its expansion modules: eight PDO pairs, one
// per module position, and the base board's objects: 0x2000 sub m, the kind of the module at position
// m (1 KTB106 digital inputs, 2 KTB105 digital outputs, 3 KTB107 mixed, 4 KTB131 analog, 0 none), and
// the configuration object of each fitted module by its kind (0x2021 + n, 0x2031 + n, 0x2011 + n,
// 0x2041 + n for position n + 1). A module that has not started yet answers 254 for its kind.
#include <array>
#include <cstdint>
#include <string>

#include "simulators/canopen/ktb_board_model.h"

namespace sim {

using Ktb112Kinds = std::array<uint8_t, 8>;

KtbModelSettings ktb112Model(uint8_t node, std::string software, const Ktb112Kinds& kinds);

class Ktb112Model : public KtbBoardModel {
  public:
    static constexpr uint8_t kNotReady = 254;

    Ktb112Model(uint8_t node, std::string software, const Ktb112Kinds& kinds);

    // The next `reads` reads of the kind of `position` (1-8) answer "not ready".
    void setNotReady(int position, int reads);
    // Reads of the kind of `position` so far.
    int kindReads(int position) const;

    void onFrame(const Frame& f, NodeIo& io) override;

  private:
    Ktb112Kinds kinds_;
    std::array<int, 8> notReady_{};
    std::array<int, 8> kindReads_{};
};

}  // namespace sim
