#include "core/json_text.h"

namespace core {

namespace {
constexpr std::uint64_t kJsonTextSubtype = 0x4a;  // 'J'

void dump_to(std::string& out, const Json& v) {
  nlohmann::detail::serializer<Json> s(nlohmann::detail::output_adapter<char>(out), ' ',
                                       Json::error_handler_t::replace);
  s.dump(v, false, false, 0);
}

std::string_view view(const JsonTextBytes& b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }
}  // namespace

Json json_text(JsonTextBytes&& text) { return Json::binary(std::move(text), kJsonTextSubtype); }

const JsonTextBytes* json_text_of(const Json& v) {
  if (!v.is_binary()) return nullptr;
  const auto& b = v.get_binary();
  if (!b.has_subtype() || b.subtype() != kJsonTextSubtype) return nullptr;
  return &b;
}

Json json_value(Json&& v) {
  if (const auto* t = json_text_of(v)) return Json::parse(view(*t));
  return std::move(v);
}

void write_json(const Json& v, const std::function<void(std::string_view)>& write) {
  if (const auto* t = json_text_of(v)) {
    write(view(*t));
    return;
  }
  if (!v.is_object()) {
    std::string s;
    dump_to(s, v);
    write(s);
    return;
  }
  // Everything between two spliced texts goes out as one piece.
  std::string s = "{";
  bool first = true;
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (!first) s += ',';
    first = false;
    dump_to(s, Json(it.key()));
    s += ':';
    if (const auto* t = json_text_of(it.value())) {
      write(s);
      s.clear();
      write(view(*t));
    } else {
      dump_to(s, it.value());
    }
  }
  s += '}';
  write(s);
}

std::string dump_json(const Json& v) {
  std::string out;
  if (const auto* t = json_text_of(v)) return std::string(view(*t));
  if (!v.is_object()) {
    dump_to(out, v);
    return out;
  }
  out += '{';
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (it != v.begin()) out += ',';
    dump_to(out, Json(it.key()));
    out += ':';
    if (const auto* t = json_text_of(it.value()))
      out.append(view(*t));
    else
      dump_to(out, it.value());
  }
  out += '}';
  return out;
}

}  // namespace core
