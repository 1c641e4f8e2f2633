#pragma once
// Change detection between two page updates: a watch on one 32-bit integer that another thread may
// write (the machine status, the print job's state).
#include <atomic>
#include <cstdint>

class ChangeWatch {
  public:
    // Watches `value` (null: nothing) and takes its current value as the one last seen.
    void Bind(const std::atomic<int32_t>* value);
    // Whether the value differs from the one last seen; a changed value becomes the one last seen.
    bool Changed();

  private:
    const std::atomic<int32_t>* value_ = nullptr;
    int32_t last_ = 0;
};
