#pragma once
// The shared sections of the swathes, kept from one swathe to the next. A fresh section costs the first
// touch of each of its pages (milliseconds for one head's swathe), so a sent section comes back here and
// serves the same head and bank again under the next swathe's name. What is kept is bounded by the
// swathes in flight per head and bank; sections of another size go when a job of a new size starts.
//
// Threads: the workers take, the senders give back, the job start trims; one mutex guards the lists.
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "oslayer/fs/shared_section.h"

namespace printjob {

class SectionPool {
  public:
    // A section of `size` bytes named `name` for (head, bank): a kept one of that size under its new name,
    // else a new one; null with `failure` set. A kept section holds what its last swathe left: the caller
    // writes every byte.
    std::unique_ptr<os::SharedSection> Take(int head, int bank, const std::string& name, size_t size,
                                            os::SharedSection::Failure& failure);
    // A section that was sent (or not needed).
    void Give(int head, int bank, std::unique_ptr<os::SharedSection> section);
    // Lets go every kept section not of `size` bytes (0: every one).
    void Keep(size_t size);
    size_t Kept() const;

  private:
    using Key = std::pair<int, int>;
    std::unique_ptr<os::SharedSection> TakeKept(Key key, size_t size);

    mutable std::mutex mutex_;
    std::map<Key, std::vector<std::unique_ptr<os::SharedSection>>> kept_;
};

}  // namespace printjob
