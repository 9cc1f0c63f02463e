// Replies to JSON and to text.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/json_text.h"
#include "redisdb/redisdb.h"

namespace redisdb {

namespace {

// Length of the valid sequence at `i`, or 0 with `sub` set to the length of
// the maximal invalid subpart there (always at least 1).
std::size_t sequence_at(const unsigned char* b, std::size_t n, std::size_t i, std::size_t& sub) {
  unsigned char c = b[i];
  if (c < 0x80) return 1;
  std::size_t len = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  }
  std::size_t j = 1;
  if (len && i + 1 < n && b[i + 1] >= lo && b[i + 1] <= hi) {
    j = 2;
    while (j < len && i + j < n && (b[i + j] & 0xC0) == 0x80) ++j;
  }
  if (len && j == len) return len;
  sub = j;
  return 0;
}

std::size_t first_invalid(std::string_view s) {
  const auto* b = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    // Eight ASCII bytes at a time.
    while (i + 8 <= n) {
      std::uint64_t w;
      std::memcpy(&w, b + i, 8);
      if (w & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i >= n) break;
    std::size_t sub = 0;
    std::size_t len = sequence_at(b, n, i, sub);
    if (!len) return i;
    i += len;
  }
  return std::string_view::npos;
}

}  // namespace

std::string utf8_lossy(std::string_view s) {
  std::size_t bad = first_invalid(s);
  if (bad == std::string_view::npos) return std::string(s);
  static constexpr std::string_view kRepl = "\xEF\xBF\xBD";
  const auto* b = reinterpret_cast<const unsigned char*>(s.data());
  std::string out;
  out.reserve(s.size() + 16);
  out.append(s.substr(0, bad));
  std::size_t i = bad;
  while (i < s.size()) {
    std::size_t sub = 0;
    std::size_t len = sequence_at(b, s.size(), i, sub);
    if (len) {
      out.append(s.substr(i, len));
      i += len;
    } else {
      out.append(kRepl);
      i += sub;
    }
  }
  return out;
}

std::string utf8_lossy(std::string&& s) {
  if (first_invalid(s) == std::string_view::npos) return std::move(s);
  return utf8_lossy(std::string_view(s));
}

std::string double_text(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
  // The shortest digits that read back as the same value, then written out
  // without an exponent: 1.2345678901234568e20 is 123456789012345680000.
  char buf[64];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  if (ec != std::errc()) return {};
  std::string_view sci(buf, std::size_t(p - buf));
  std::string out;
  if (sci[0] == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  auto e = sci.find('e');
  int exp = std::atoi(std::string(sci.substr(e + 1)).c_str());
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits.push_back(c);
  // The value is 0.digits * 10^(exp + 1).
  const int point = exp + 1;
  if (point <= 0) {
    out += "0.";
    out.append(std::size_t(-point), '0');
    out += digits;
  } else if (std::size_t(point) >= digits.size()) {
    out += digits;
    out.append(std::size_t(point) - digits.size(), '0');
  } else {
    out.append(digits, 0, std::size_t(point));
    out.push_back('.');
    out.append(digits, std::size_t(point));
  }
  return out;
}

std::optional<std::string> rv_str(const Reply& r) {
  switch (r.kind) {
    case Reply::Kind::integer: return std::to_string(r.integer);
    case Reply::Kind::bulk:
    case Reply::Kind::simple: return utf8_lossy(std::string_view(r.str));
    case Reply::Kind::ok: return std::string("OK");
    case Reply::Kind::dbl: return double_text(r.dbl);
    default: return std::nullopt;
  }
}

core::Json rv_to_json(Reply r) {
  using K = Reply::Kind;
  switch (r.kind) {
    case K::nil: return nullptr;
    case K::integer: return r.integer;
    case K::bulk:
    case K::simple:
    case K::verbatim:
    case K::bignum: return utf8_lossy(std::move(r.str));
    case K::ok: return "OK";
    case K::boolean: return r.integer != 0;
    case K::dbl:
      if (std::isfinite(r.dbl)) return r.dbl;
      return nullptr;
    case K::array:
    case K::set: {
      core::Json a = core::Json::array();
      a.get_ref<core::Json::array_t&>().reserve(r.elems.size());
      for (auto& e : r.elems) a.push_back(rv_to_json(std::move(e)));
      return a;
    }
    case K::map: {
      core::Json o = core::Json::object();
      for (std::size_t i = 0; i + 1 < r.elems.size(); i += 2) {
        Reply& k = r.elems[i];
        std::string key;
        if (auto s = rv_str(k))
          key = std::move(*s);
        else
          key = rv_to_json(std::move(k)).dump();
        // An ordered object keeps a repeated key where it first stood.
        o[key] = rv_to_json(std::move(r.elems[i + 1]));
      }
      return o;
    }
    case K::attribute:
    case K::push:
    case K::error: return nullptr;
  }
  return nullptr;
}

core::Json rv_to_json_text(Reply r) {
  if (r.kind != Reply::Kind::array && r.kind != Reply::Kind::set) return rv_to_json(std::move(r));
  core::JsonTextBytes out;
  std::size_t size = 2;
  for (const auto& e : r.elems) size += e.str.size() + 3;  // quotes and comma, before escapes
  out.reserve(size);
  out.push_back('[');
  for (auto& e : r.elems) {
    if (out.size() > 1) out.push_back(',');
    if (e.kind == Reply::Kind::bulk) {
      core::append_json_string(out, utf8_lossy(std::move(e.str)));
    } else {
      const std::string t = core::dump_json(rv_to_json(std::move(e)));
      out.insert(out.end(), t.begin(), t.end());
    }
  }
  out.push_back(']');
  return core::json_text(std::move(out));
}

std::vector<std::string> flat_strings(Reply r) {
  std::vector<std::string> out;
  if (r.kind != Reply::Kind::array && r.kind != Reply::Kind::set) return out;
  out.reserve(r.elems.size());
  for (auto& e : r.elems) {
    if (e.kind == Reply::Kind::bulk)
      out.push_back(utf8_lossy(std::move(e.str)));
    else
      out.push_back(rv_str(e).value_or(std::string()));
  }
  return out;
}

}  // namespace redisdb
