/*
 * Polls an atomic integer and reports each difference seen between two calls once.
 */
#include "pages/screens/change_watch.h"

void ChangeWatch::Bind(const std::atomic<int32_t>* value) {
    value_ = value;
    // Called for its side effect: it stores the current value.
    Changed();
}

bool ChangeWatch::Changed() {
    if (value_ == nullptr) return false;
    const int32_t now = value_->load();
    if (now == last_) return false;
    last_ = now;
    return true;
}
