/*
 * Parses JSON text while recording the keys an object gives more than once. The parser callback
 * keeps a stack with one level per open object or array, holding the keys seen and the place being
 * read. A key already in its level's set is noted with the path that the outer levels spell out.
 */
#include "core/json_parse.h"

#include <set>

namespace core {

std::optional<ParsedJson> parse_json_noting_repeats(std::string_view text) {
  struct Level {
    bool object = false;
    std::set<std::string> keys;
    std::string key;        // of the member being read
    std::size_t index = 0;  // of the element being read
  };
  std::vector<Level> levels;
  ParsedJson out;
  auto path = [&levels] {
    std::vector<JsonStep> p;
    // The innermost level is the repeating object itself, so it adds no step: in
    // {"a":[{},{"b":1,"b":2}]} the path is a, 1.
    for (std::size_t i = 0; i + 1 < levels.size(); ++i) {
      if (levels[i].object)
        p.emplace_back(levels[i].key);
      else
        p.emplace_back(levels[i].index);
    }
    return p;
  };
  // A value inside an array is done: the next one has the next position.
  auto element_done = [&levels] {
    if (!levels.empty() && !levels.back().object) ++levels.back().index;
  };
  auto cb = [&](int, Json::parse_event_t ev, Json& parsed) {
    using E = Json::parse_event_t;
    switch (ev) {
      case E::object_start: levels.push_back({true, {}, {}, 0}); break;
      case E::array_start: levels.push_back({false, {}, {}, 0}); break;
      case E::object_end:
      case E::array_end:
        if (!levels.empty()) levels.pop_back();
        element_done();
        break;
      case E::key:
        if (!levels.empty()) {
          Level& l = levels.back();
          l.key = parsed.get<std::string>();
          if (!l.keys.insert(l.key).second) out.repeated.push_back({path(), l.key});
        }
        break;
      case E::value: element_done(); break;
    }
    return true;
  };
  out.value = Json::parse(text.begin(), text.end(), cb, false);
  if (out.value.is_discarded()) return std::nullopt;
  return out;
}

}  // namespace core
