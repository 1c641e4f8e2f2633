/*
 * Simulates a keypad whose contacts live in one input word, held in the board's object dictionary
 * and not in a member. Every contact change rewrites that word and copies it to sent PDO 1. A
 * press before power-on therefore has no effect, and a restart of the application begins with all
 * contacts open.
 */
#include "simulators/canopen/ktb238_model.h"

namespace sim {

namespace {
constexpr uint16_t kIoObject = 0x2011;
constexpr uint8_t kInputWordSub = 1;
}  // namespace

KtbModelSettings ktb238Model(uint8_t node, std::string deviceName, std::string software) {
    KtbModelSettings s = ktbBoard(node, std::move(deviceName), std::move(software), 1, 1);
    s.objects = ktbObjectLine(kIoObject, kInputWordSub, "u32", "ro", 0) +
                ktbObjectLine(kIoObject, 40, "u8", "rw", 0) + ktbObjectLine(kIoObject, 41, "u8", "rw", 0);
    return s;
}

Ktb238Model::Ktb238Model(uint8_t node, std::string deviceName, std::string software)
    : KtbBoardModel(ktb238Model(node, std::move(deviceName), std::move(software))) {}

void Ktb238Model::setContact(int key, int contact, bool pressed) {
    if (key < 1 || key > 12 || contact < 1 || contact > 2) return;
    std::lock_guard lock(mutex_);
    // Key 3, contact 2 is bit 2 * 2 + 2 - 1 = 5, mask 0x20; the range check above keeps the shift
    // within 0-23.
    const uint32_t mask = 1u << (2 * (key - 1) + contact - 1);
    const uint32_t word =
        pressed ? u32(kIoObject, kInputWordSub) | mask : u32(kIoObject, kInputWordSub) & ~mask;
    // Both copies change under one lock, so an SDO read and the PDO agree.
    put(kIoObject, kInputWordSub, word);
    setSentLocked(1, word);
}

void Ktb238Model::press(int key, int contact) {
    setContact(key, contact, true);
}

void Ktb238Model::release(int key, int contact) {
    setContact(key, contact, false);
}

uint32_t Ktb238Model::inputWord() const {
    std::lock_guard lock(mutex_);
    return u32(kIoObject, kInputWordSub);
}

int Ktb238Model::led(int n) const {
    if (n < 1 || n > 12) return -1;
    // LED 3 is in bits 4-5. received() takes the lock, so none is taken here.
    return static_cast<int>((received(1) >> (2 * (n - 1))) & 3);
}

}  // namespace sim
