#include "core/json_text.h"

#include <algorithm>

namespace core {

namespace {
constexpr std::uint64_t kJsonTextSubtype = 0x4a;  // 'J'

using Serializer = nlohmann::detail::serializer<Json>;

std::string_view view(const JsonTextBytes& b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

void put(std::string& out, std::string_view s) { out.append(s); }
void put(JsonTextWriter& out, std::string_view s) { out.append(s); }
void put(JsonTextBytes& out, std::string_view s) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
  out.insert(out.end(), p, p + s.size());
}

// Well-formed UTF-8 (no overlong forms, no surrogates, at most U+10FFFF): the
// JSON writer copies such text as it is and replaces everything else.
bool valid_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  while (p < end) {
    unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    std::size_t n;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      n = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 2;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 3;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    if (std::size_t(end - p) <= n) return false;
    if (p[1] < lo || p[1] > hi) return false;
    for (std::size_t k = 2; k <= n; ++k)
      if (p[k] < 0x80 || p[k] > 0xBF) return false;
    p += n + 1;
  }
  return true;
}

template <class Out>
void append_string(Out& out, std::string_view s) {
  if (!valid_utf8(s)) {
    put(out, dump_json(Json(std::string(s))));
    return;
  }
  static const char* hex = "0123456789abcdef";
  out.push_back('"');
  std::size_t run = 0;  // start of the bytes not yet copied
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    put(out, s.substr(run, i - run));
    run = i + 1;
    switch (c) {
      case '"': put(out, "\\\""); break;
      case '\\': put(out, "\\\\"); break;
      case '\b': put(out, "\\b"); break;
      case '\f': put(out, "\\f"); break;
      case '\n': put(out, "\\n"); break;
      case '\r': put(out, "\\r"); break;
      case '\t': put(out, "\\t"); break;
      default: {
        const char esc[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
        put(out, std::string_view(esc, sizeof esc));
      }
    }
  }
  put(out, s.substr(run));
  out.push_back('"');
}

// Writes `v` into `pending` through `s`, going into objects so their JSON text
// members are handed to `splice` (after what is pending) instead of copied.
template <class Splice>
void write_into(Serializer& s, std::string& pending, const Json& v, const Splice& splice) {
  if (const auto* t = json_text_of(v)) return splice(view(*t));
  if (!v.is_object()) return s.dump(v, false, false, 0);
  pending += '{';
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (it != v.begin()) pending += ',';
    append_string(pending, it.key());
    pending += ':';
    write_into(s, pending, it.value(), splice);
  }
  pending += '}';
}
}  // namespace

void JsonTextWriter::grow(std::size_t need) {
  constexpr std::size_t kSmall = std::size_t(1) << 20;
  const std::size_t want = text_.size() + need;
  text_.reserve(want > kSmall && expect_ > want ? expect_ : std::max(want, text_.capacity() * 2));
}

void JsonTextWriter::prepend(std::string_view s) {
  if (text_.capacity() - text_.size() < s.size()) grow(s.size());
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
  text_.insert(text_.begin(), p, p + s.size());
}

Json json_text(JsonTextBytes&& text) { return Json::binary(std::move(text), kJsonTextSubtype); }

const JsonTextBytes* json_text_of(const Json& v) {
  if (!v.is_binary()) return nullptr;
  const auto& b = v.get_binary();
  if (!b.has_subtype() || b.subtype() != kJsonTextSubtype) return nullptr;
  return &b;
}

Json json_value(Json&& v) {
  if (const auto* t = json_text_of(v)) return Json::parse(view(*t));
  if (v.is_object())
    for (auto& member : v.items()) member.value() = json_value(std::move(member.value()));
  return std::move(v);
}

void append_json_string(std::string& out, std::string_view s) { append_string(out, s); }
void append_json_string(JsonTextBytes& out, std::string_view s) { append_string(out, s); }
void append_json_string(JsonTextWriter& out, std::string_view s) { append_string(out, s); }

void write_json(const Json& v, const std::function<void(std::string_view)>& write) {
  std::string pending;
  Serializer s(nlohmann::detail::output_adapter<char>(pending), ' ', Json::error_handler_t::replace);
  write_into(s, pending, v, [&](std::string_view text) {
    write(pending);
    pending.clear();
    write(text);
  });
  write(pending);
}

std::string dump_json(const Json& v) {
  std::string out;
  Serializer s(nlohmann::detail::output_adapter<char>(out), ' ', Json::error_handler_t::replace);
  write_into(s, out, v, [&](std::string_view text) { out.append(text); });
  return out;
}

}  // namespace core
