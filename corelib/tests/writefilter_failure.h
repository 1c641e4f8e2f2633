#pragma once
// Test helper: the text (and code) of the write-filter failure an action raises.
#include <functional>
#include <string>

#include "corelib/writefilter/write_filter.h"

inline std::string writeFilterFailureOf(const std::function<void()>& action, int32_t* code = nullptr) {
    try {
        action();
    } catch (const zr::writefilter::WriteFilterException& e) {
        if (code) *code = e.code();
        return e.what();
    }
    return "no failure";
}
