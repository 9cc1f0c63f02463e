#include "core/json_parse.h"

#include <set>

namespace core {

std::optional<ParsedJson> parse_json_noting_repeats(std::string_view text) {
  struct Level {
    bool object = false;
    std::set<std::string> keys;
    std::string current;  // the key whose value is being read
  };
  std::vector<Level> levels;
  ParsedJson out;
  auto path = [&levels] {
    std::vector<std::string> p;
    for (std::size_t i = 0; i + 1 < levels.size(); ++i)
      if (levels[i].object) p.push_back(levels[i].current);
    return p;
  };
  auto cb = [&](int, Json::parse_event_t ev, Json& parsed) {
    using E = Json::parse_event_t;
    switch (ev) {
      case E::object_start: levels.push_back({true, {}, {}}); break;
      case E::array_start: levels.push_back({false, {}, {}}); break;
      case E::object_end:
      case E::array_end:
        if (!levels.empty()) levels.pop_back();
        break;
      case E::key:
        if (!levels.empty()) {
          Level& l = levels.back();
          l.current = parsed.get<std::string>();
          if (!l.keys.insert(l.current).second) out.repeated.push_back({path(), l.current});
        }
        break;
      case E::value: break;
    }
    return true;
  };
  out.value = Json::parse(text.begin(), text.end(), cb, false);
  if (out.value.is_discarded()) return std::nullopt;
  return out;
}

}  // namespace core
