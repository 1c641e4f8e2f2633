#pragma once
// The query a raiser of an error hands to the registry.
#include <cstdint>
#include <string_view>

#include "frameworklib/app/error_registry.h"

// The query of an occurrence of error `code` on a unit's axis; kSystemUnit and kNoAxis with no names: an
// error of the system.
RegisteredError ErrorQuery(int32_t unit, std::string_view unitName, int32_t axis, std::string_view axisName,
                           int32_t code, int32_t sub1, int32_t sub2, int32_t sub3, std::string_view text);
