// Unicode white space (the White_Space property) in UTF-8 texts.
#pragma once

#include <string_view>

namespace redisdb {

// `s` without the white space at both ends.
std::string_view trim_space(std::string_view s);
inline bool is_blank(std::string_view s) { return trim_space(s).empty(); }

}  // namespace redisdb

#include <optional>

namespace redisdb {

// A decimal number read strictly: [sign] (digits [. digits] | . digits)
// [(e|E) [sign] digits], or [sign] inf, infinity or nan in any letter case;
// nothing before or after. Out of range reads as infinity or zero.
std::optional<double> parse_float(std::string_view s);

}  // namespace redisdb
