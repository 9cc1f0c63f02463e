// Text rules of the Redis client: white space and strict number reading.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/text.h"

namespace redisdb {

using core::is_blank;
using core::trim_space;

// A decimal number read strictly: [sign] (digits [. digits] | . digits)
// [(e|E) [sign] digits], or [sign] inf, infinity or nan in any letter case;
// nothing before or after. Out of range reads as infinity or zero.
std::optional<double> parse_float(std::string_view s);

// A copy with A-Z lowered; command names and keywords compare this way.
std::string ascii_lower(std::string_view s);

}  // namespace redisdb
