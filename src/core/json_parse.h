// JSON text read with the keys that an object gives twice kept in sight: a JSON
// value keeps one of them, so a reader that must refuse them learns of them here.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace core {

struct RepeatedKey {
  // The object keys leading from the document to the object that repeats `key`
  // (array elements add nothing): empty for the top-level object.
  std::vector<std::string> path;
  std::string key;
};

struct ParsedJson {
  Json value;
  std::vector<RepeatedKey> repeated;  // in document order
};

// None when `text` is not one JSON document.
std::optional<ParsedJson> parse_json_noting_repeats(std::string_view text);

}  // namespace core
