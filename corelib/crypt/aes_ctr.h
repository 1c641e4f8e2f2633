#pragma once
// AES-256 in counter mode on the processor's AES instructions. The counter block is one 128-bit
// big-endian number, one more for each block of 16 bytes, carried through all 16 bytes: the counting of
// the cipher library's CTR mode (and of `openssl enc -aes-256-ctr`). The bulk runs 8 blocks at a time
// on the AES instructions, 16 at a time where the processor has them on 256-bit registers (VAES).
#include <array>
#include <cstddef>
#include <cstdint>

namespace zr::crypt::detail {

class AesCtr {
  public:
    // The instructions a cipher uses: none (Available() is false), 128-bit AES-NI, or VAES.
    enum class Level { kNone, kAesNi, kVaes };
    static Level BestLevel();
    static bool Available() { return BestLevel() != Level::kNone; }

    // A cipher on the best instructions there are; a lower level can be asked for (the tests run each
    // path), never a higher one.
    explicit AesCtr(Level level = BestLevel());
    ~AesCtr();
    AesCtr(const AesCtr&) = delete;
    AesCtr& operator=(const AesCtr&) = delete;

    // A 32-byte key.
    void SetKey(const uint8_t* key);
    // Starts again at this counter block (16 bytes).
    void Start(const uint8_t* counter);
    // Enciphers (or deciphers: the same) `length` bytes from `in` to `out`, going on from where the
    // last call ended, also within a block. `in` and `out` may be the same.
    void ProcessData(uint8_t* out, const uint8_t* in, size_t length);
    Level level() const { return level_; }

  private:
    // Whole blocks from the counter on: the counter moves past them.
    void Blocks(uint8_t* out, const uint8_t* in, size_t blocks);

    Level level_;
    alignas(16) std::array<uint8_t, 15 * 16> roundKeys_{};
    uint64_t high_ = 0, low_ = 0;    // the next counter block, as a number
    std::array<uint8_t, 16> pad_{};  // the key stream of the block begun
    size_t used_ = 16;               // bytes of pad_ used
};

}  // namespace zr::crypt::detail
