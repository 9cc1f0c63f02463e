// A command answer, or a member of one, already written as compact JSON text.
// It travels inside a Json as a binary value of its own subtype, so a result of
// many megabytes is neither held as a tree nor copied into its envelope: the
// writers below splice it as it is. Code that wants the value in-process reads
// it back with json_value. Only a whole answer or a member of an object (at any
// depth of objects) may be one; never an element of an array.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace core {

using JsonTextBytes = std::vector<std::uint8_t>;

// Wraps `text`, which must be one valid compact JSON value.
Json json_text(JsonTextBytes&& text);
// The text held by `v`, or null when `v` is an ordinary value.
const JsonTextBytes* json_text_of(const Json& v);
// `v` as a value: its JSON texts parsed, anything else moved.
Json json_value(Json&& v);

// Appends `s` as a JSON string the way the JSON writer writes it (invalid
// UTF-8 replaced).
void append_json_string(std::string& out, std::string_view s);
void append_json_string(JsonTextBytes& out, std::string_view s);

// Writes `v` compactly (invalid UTF-8 replaced), as Json::dump does, in pieces
// through `write`; its JSON texts are handed over without a copy.
void write_json(const Json& v, const std::function<void(std::string_view)>& write);
// write_json into one string.
std::string dump_json(const Json& v);

}  // namespace core
