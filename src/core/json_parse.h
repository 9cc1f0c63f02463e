// JSON text read with the keys that an object gives twice kept in sight: a JSON
// value keeps one of them, so a reader that must refuse them learns of them here.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json.h"

namespace core {

// One step from a value into a member: an object key or an array position.
using JsonStep = std::variant<std::string, std::size_t>;

struct RepeatedKey {
  // The steps from the document to the object that repeats `key`: empty for the
  // top-level object.
  std::vector<JsonStep> path;
  std::string key;
};

struct ParsedJson {
  Json value;
  std::vector<RepeatedKey> repeated;  // in document order
};

// None when `text` is not one JSON document.
std::optional<ParsedJson> parse_json_noting_repeats(std::string_view text);

}  // namespace core
