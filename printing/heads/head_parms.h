#pragma once
// The head link's reads of the parameter store, by key.
#include <cstdio>

#include "frameworklib/parms/zrf_parm.h"

namespace headparms {

inline double Value(const char* key) {
    return ZRFparm::Find(key).Value();
}

inline int Int(const char* key) {
    return static_cast<int>(ZRFparm::Find(key));
}

// A key of a colour or head family, numbers from 1 ("HeadsLayout.Color%dRow%d.Port").
template <typename... Numbers>
double ValueOf(const char* format, Numbers... numbers) {
    char key[ZRFparm::kTextSize];
    std::snprintf(key, sizeof key, format, numbers...);
    return Value(key);
}

}  // namespace headparms
