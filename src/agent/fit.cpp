// The size cap on results: cut the known texts, halve the known lists, mark what
// changed, or replace the whole value. Sizes are counted, not written out, and a
// halving subtracts what it drops, so a list of n rows costs one pass, not log n.
#include <array>

#include "agent/agent.h"

namespace agent {

namespace {

constexpr std::size_t kTextCut = kResultLimit / 3;  // 87,381 bytes
constexpr std::array kTexts = {"stdout", "stderr", "content"};
constexpr std::array kLists = {"rows", "items", "keys", "tables", "columns"};

// The length of a text as the JSON writer writes it (UTF-8 kept, escapes counted).
std::size_t string_size(const std::string& s) {
  std::size_t n = 2;
  for (unsigned char c : s) {
    switch (c) {
      case '"':
      case '\\':
      case '\b':
      case '\f':
      case '\n':
      case '\r':
      case '\t': n += 2; break;
      default: n += c < 0x20 ? 6 : 1;
    }
  }
  return n;
}

}  // namespace

std::size_t compact_size(const Json& v) {
  switch (v.type()) {
    case Json::value_t::string: return string_size(v.get_ref<const std::string&>());
    case Json::value_t::array: {
      std::size_t n = 2 + (v.empty() ? 0 : v.size() - 1);
      for (const auto& e : v) n += compact_size(e);
      return n;
    }
    case Json::value_t::object: {
      std::size_t n = 2 + (v.empty() ? 0 : v.size() - 1);
      for (auto it = v.begin(); it != v.end(); ++it) n += string_size(it.key()) + 1 + compact_size(it.value());
      return n;
    }
    case Json::value_t::null:
    case Json::value_t::boolean: return v.dump().size();
    default: return v.dump().size();  // numbers
  }
}

Json fit(Json value, std::size_t* dumps) {
  auto measure = [dumps](const Json& v) {
    if (dumps) ++*dumps;
    return compact_size(v);
  };
  std::size_t total = measure(value);
  if (total <= kResultLimit) return value;

  if (value.is_object()) {
    // The marker in its place, or added last; `total` follows every change.
    auto mark = [&] {
      auto it = value.find("truncated");
      if (it != value.end()) {
        total = total - compact_size(*it) + 4;
        *it = true;
      } else {
        total += (value.empty() ? 0 : 1) + string_size("truncated") + 1 + 4;
        value["truncated"] = true;
      }
    };

    for (const char* key : kTexts) {
      auto it = value.find(key);
      if (it == value.end() || !it->is_string()) continue;
      std::string& s = it->get_ref<std::string&>();
      if (s.size() > kTextCut) {
        std::size_t cut = kTextCut;
        while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
        std::size_t before = string_size(s);
        s.resize(cut);
        total = total - before + string_size(s);
      }
      mark();
    }

    for (const char* key : kLists) {
      auto it = value.find(key);
      if (it == value.end() || !it->is_array() || it->size() < 2 || total <= kResultLimit) continue;
      std::vector<std::size_t> sizes;
      sizes.reserve(it->size());
      for (const auto& e : *it) sizes.push_back(compact_size(e));
      std::size_t len = sizes.size();
      while (len >= 2 && total > kResultLimit) {
        std::size_t keep = len / 2;
        for (std::size_t i = keep; i < len; ++i) total -= sizes[i] + 1;  // the element and its comma
        len = keep;
        // Looked up afresh: adding the marker may move the object's members.
        Json& list = *value.find(key);
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(len), list.end());
        mark();
      }
    }
  }

  if (measure(value) <= kResultLimit) return value;
  Json replaced = Json::object();
  replaced["error"] = "Sonuç 256 KB sınırını aşıyor";
  replaced["truncated"] = true;
  return replaced;
}

}  // namespace agent
