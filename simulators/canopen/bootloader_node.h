#pragma once
// A legacy CAN board with its firmware bootloader.
//
// In its application the board answers the reset request, an expedited SDO download of 0x28 to
// object 0x4800 sub-index 0 on 0x600 + node, with the confirmation 60 00 48 00 on 0x580 + node and
// restarts into its bootloader. The bootloader announces itself with 'k' on 0x5C0 + node every
// announce period until the host answers "k" then "M" on 0x640 + node; it replies 'M' and 'h' and
// takes the firmware through that byte pipe in one of two forms, told apart by the first frame:
//   - records: each S-record as its count byte (a frame of its own) and its address and data bytes,
//     the running 8-bit sum echoed after every 80 bytes, a count byte of 4 ending the file with a
//     final echo of the sum of the last partial block. The board's address width is fixed (2 bytes
//     for S1 images, 3 for S2): a record's first bytes are its big-endian address, the rest is
//     written to memory from there; a record no longer than the address carries no data;
//   - lines: each S-record line (CR LF ended) behind a length byte (length + 128), answered with
//     'c' and the running 8-bit sum of everything received; 0x80 and the 32-bit line count end the
//     file, answered with 'o' and the sum; 'R' is answered with 'r'. A line that is not a valid
//     S-record (its checksum included), or a wrong line count, is answered with 'e' and the image
//     is thrown away.
// A complete image is kept and the board restarts into its application with a boot-up message.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "simulators/canopen/node_host.h"

namespace sim {

struct BootloaderOptions {
    uint8_t node = 1;
    bool startInBootloader = false;
    std::chrono::milliseconds announcePeriod{500};
    std::chrono::milliseconds restartTime{20};
    unsigned addressBytes = 2;  // address width of the records form: 2 to 4
};

class BootloaderNode final : public SimNode {
  public:
    enum class Mode { Application, Bootloader };
    enum class Transfer { None, Records, Lines };

    struct Image {
        Transfer form = Transfer::None;
        std::vector<std::vector<uint8_t>> records;  // records form: count byte, then address and data
        std::vector<std::string> lines;             // lines form: each line without its line end
        std::map<uint32_t, uint8_t> memory;         // records form: the bytes written, by address
    };

    explicit BootloaderNode(BootloaderOptions options);

    void onPowerOn(NodeIo& io) override;
    void onFrame(const Frame& f, NodeIo& io) override;
    void onTick(NodeIo& io) override;

    Mode mode() const;
    int imagesAccepted() const;
    Image lastImage() const;
    std::string lastError() const;  // why the last transfer was refused, empty when none was
    // Fault injection: answer every echo with a wrong sum; stop answering at all.
    void setCorruptEchoes(bool on);
    void setSilent(bool on);

  private:
    enum class Pipe { Announcing, GotK, Streaming, Finishing };

    uint16_t toHost() const { return static_cast<uint16_t>(0x5C0 + options_.node); }
    void restart(Mode mode, NodeIo& io);
    void onResetRequest(const Frame& f, NodeIo& io);
    void onPipe(const Frame& f, NodeIo& io);
    void recordByte(uint8_t b, NodeIo& io);
    void recordComplete();
    void lineByte(uint8_t b, NodeIo& io);
    void lineComplete(NodeIo& io);
    void echo(char tag, NodeIo& io);
    void fail(const std::string& why, NodeIo& io);
    void commit(NodeIo& io);

    const BootloaderOptions options_;
    mutable std::mutex mutex_;
    Mode mode_ = Mode::Application;
    Pipe pipe_ = Pipe::Announcing;
    bool silent_ = false;
    bool corruptEchoes_ = false;
    Outbox outbox_;
    TimePoint nextAnnounce_{};
    bool booting_ = false;  // restarting: quiet until the restart time is over
    TimePoint bootDone_{};
    // Transfer state.
    Image current_;
    uint8_t sum_ = 0;
    unsigned blockCount_ = 0;
    std::vector<uint8_t> record_;
    size_t recordLeft_ = 0;
    std::string line_;
    size_t lineLeft_ = 0;
    bool inEndMarker_ = false;
    std::vector<uint8_t> endMarker_;
    // Results.
    int accepted_ = 0;
    Image last_;
    std::string lastError_;
};

// True when the frame's data is the reset request into the bootloader.
bool isResetRequest(const Frame& f);
// True when line is a Motorola S-record whose count and checksum agree.
bool validSRecord(const std::string& line);

}  // namespace sim
