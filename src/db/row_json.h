// Reading the server's JSON rendering of a row, and the exact-number rules
// shared with the MySQL cell decoder: integers within ±(2^53-1) stay numbers,
// larger ones and numbers a double does not reproduce exactly stay strings
// holding the server's own digits, so nothing is rounded on the way.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/json_text.h"

namespace db {

inline constexpr std::uint64_t kMaxSafeInteger = (std::uint64_t(1) << 53) - 1;

using core::read_json_string;
// The JSON number token at s[p], p moved past it; none when it is not one.
std::optional<std::string_view> read_json_number(std::string_view s, std::size_t& p);

// One JSON text; none when it is not valid JSON.
std::optional<core::Json> read_row_json(std::string_view text);

// A JSON number token as the client keeps it (number or exact string).
core::Json number_value(std::string_view token);
core::Json integer_value(std::int64_t v);
core::Json integer_value(std::uint64_t v);

}  // namespace db
