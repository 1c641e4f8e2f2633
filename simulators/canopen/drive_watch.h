#pragma once
// What a simulator tells of its drives while it runs, one line each on its standard output: the halt
// bit of a CiA 402 drive's control word as it changes ("PREFIX: drive NODE halt LEVEL"), each start and
// stop of its motion ("PREFIX: drive NODE moving", "PREFIX: drive NODE stopped at POSITION" in user
// units), and each new position of a legacy motion board's carriage ("PREFIX: board NODE carriage at
// POSITION"). A run of the printer counts the carriage's moves from these lines.
//
// Threads: step() on the simulator's main loop; the drive and board lock themselves.
#include <cstdint>
#include <memory>
#include <string>

namespace sim {

class Cia402Drive;
class LegacyBoard;

class DriveWatch {
  public:
    DriveWatch(std::string prefix, std::shared_ptr<Cia402Drive> drive);
    void step();

  private:
    std::string prefix_;
    std::shared_ptr<Cia402Drive> drive_;
    bool halted_ = false;
    bool moving_ = false;
};

class CarriageWatch {
  public:
    CarriageWatch(std::string prefix, uint8_t node, std::shared_ptr<LegacyBoard> board);
    void step();

  private:
    std::string prefix_;
    uint8_t node_;
    std::shared_ptr<LegacyBoard> board_;
    int32_t position_ = 0;
};

}  // namespace sim
