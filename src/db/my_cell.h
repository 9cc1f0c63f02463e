// Decoding of one MySQL binary-protocol cell into JSON, by column type.
#pragma once

#include <mysql.h>

#include <cstdint>
#include <string_view>

#include "core/json.h"

namespace db {

// A cell as the statement bound it: integers as 64 bits (signedness from the
// field's UNSIGNED flag), FLOAT and DOUBLE natively, dates and times as
// MYSQL_TIME, everything else as the bytes the server sent.
struct MyCell {
  bool null = true;
  std::int64_t i = 0;
  float f = 0;
  double d = 0;
  MYSQL_TIME t{};
  std::string_view bytes;
};

// How a column of this field is bound (the MYSQL_TYPE_* buffer type).
enum_field_types my_buffer_type(const MYSQL_FIELD& f);

// Integers beyond ±(2^53-1) become decimal strings; unsigned columns stay
// numbers, BIT(1) a boolean and BIT(n) a number; DECIMAL is its exact text;
// DATETIME and TIMESTAMP "YYYY-MM-DD HH:MM:SS[.fff|.ffffff]" (zero dates
// included); TIME "[-]HH:MM:SS[...]" over 24 hours too; YEAR a number; JSON
// and text a string (invalid UTF-8 replaced); binary strings and BLOBs (the
// binary character set) as bytea_text; geometry the hex of its WKB.
core::Json my_cell(const MYSQL_FIELD& f, const MyCell& c);

// Whether the field's cells are bytes (the binary character set) shown as bytea_text.
bool shows_bytes(const MYSQL_FIELD& f);

// Bytes as PostgreSQL writes bytea: a backslash, "x", two lowercase hex digits each.
std::string bytea_text(std::string_view bytes);

// The server's decimal text ("-0012.50") in the client's form ("-12.50", "1E-7").
std::string decimal_text(std::string_view server);

}  // namespace db
