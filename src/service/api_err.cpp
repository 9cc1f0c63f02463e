// The one message made of a failed service answer.
#include <fmt/format.h>

#include <algorithm>

#include "core/text.h"
#include "platform/host.h"
#include "platform/utf8.h"
#include "service/service.h"

namespace devsync {

namespace {

// windows-1252, which is also what the web means by latin1 and ascii.
std::string from_1252(std::string_view s) {
  static constexpr char16_t k80[32] = {0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                       0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x8D,   0x017D, 0x8F,
                                       0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                       0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};
  std::string out;
  // Bytes outside 0x80-0x9F equal their code point; the others are looked up by offset, so 0x80
  // reads k80[0] and gives U+20AC.
  for (unsigned char c : s) platform::utf8::append(out, c >= 0x80 && c < 0xA0 ? k80[c - 0x80] : c);
  return out;
}

// Expects the text without its byte order mark, which decode_body strips. Damaged input never
// fails: an unpaired surrogate or a leftover odd byte becomes U+FFFD.
std::string from_utf16(std::string_view s, bool big_endian) {
  std::string out;
  std::size_t i = 0;
  auto unit = [&](std::size_t at) -> char16_t {
    auto a = static_cast<unsigned char>(s[at]), b = static_cast<unsigned char>(s[at + 1]);
    return big_endian ? char16_t(a << 8 | b) : char16_t(b << 8 | a);
  };
  while (i + 1 < s.size()) {
    char16_t u = unit(i);
    i += 2;
    // A high surrogate needs a following low one. If the next unit is something else it is not
    // consumed, so the following round decodes it by itself.
    if (u >= 0xD800 && u < 0xDC00 && i + 1 < s.size()) {
      char16_t l = unit(i);
      if (l >= 0xDC00 && l < 0xE000) {
        i += 2;
        // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        platform::utf8::append(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (l - 0xDC00));
        continue;
      }
    }
    platform::utf8::append(out, (u >= 0xD800 && u < 0xE000) ? 0xFFFD : u);
  }
  if (i < s.size()) platform::utf8::append(out, 0xFFFD);
  return out;
}

std::string lower_ascii(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Gives the charset in lower case and without quotes, or "" when none is named: `Text/HTML;
// Charset="UTF-8"; x=1` yields `utf-8`.
std::string charset_of(const core::http::Response& r) {
  auto ct = r.header("Content-Type");
  if (!ct) return "";
  std::string v = lower_ascii(*ct);
  auto p = v.find("charset=");
  if (p == std::string::npos) return "";
  std::string cs = v.substr(p + 8);
  cs = cs.substr(0, cs.find_first_of("; \t"));
  cs.erase(std::remove(cs.begin(), cs.end(), '"'), cs.end());
  return cs;
}

// A byte order mark outranks the Content-Type header. Without either, or with an unlisted charset,
// the body is read as UTF-8 with bad sequences replaced.
std::string decode_body(const core::http::Response& r) {
  std::string_view b = r.body;
  if (b.starts_with("\xEF\xBB\xBF")) return platform::utf8_lossy(b.substr(3));
  if (b.starts_with("\xFF\xFE")) return from_utf16(b.substr(2), false);
  if (b.starts_with("\xFE\xFF")) return from_utf16(b.substr(2), true);
  std::string cs = charset_of(r);
  if (cs == "utf-16le" || cs == "utf-16") return from_utf16(b, false);
  if (cs == "utf-16be") return from_utf16(b, true);
  if (cs == "iso-8859-1" || cs == "latin1" || cs == "windows-1252" || cs == "us-ascii" || cs == "ascii" ||
      cs == "cp1252" || cs == "iso_8859-1" || cs == "l1")
    return from_1252(b);
  return platform::utf8_lossy(b);
}

// The first `n` characters of `s`.
std::string first_chars(std::string_view s, std::size_t n) {
  // Steps by whole UTF-8 sequences, so the cut never splits a character; a shorter text is
  // returned whole.
  std::size_t i = 0;
  for (std::size_t k = 0; k < n && i < s.size(); ++k) i += platform::utf8::next(s.substr(i)).second;
  return std::string(s.substr(0, i));
}

}  // namespace

// The order of the checks matters: the service's own JSON text is preferred even for a 502-504,
// and markup is ruled out before the body is quoted.
std::string api_err(const core::http::Response& resp) {
  long status = resp.status;
  std::string body = decode_body(resp);
  // With exceptions off, a body that is not JSON gives a discarded value, which fails the
  // is_object test and falls through to the status texts.
  Json j = Json::parse(body, nullptr, false);
  if (j.is_object()) {
    auto it = j.find("error");
    if (it != j.end() && it->is_string()) return it->get<std::string>();
  }
  if (status >= 502 && status <= 504)
    return fmt::format("Sunucuya şu an ulaşılamıyor (HTTP {}), birazdan tekrar denenecek", status);
  // The lower-cased, trimmed copy serves the test alone. An HTML page or an empty body would tell
  // the user nothing, so just the status is shown; other bodies are quoted from the original text.
  std::string probe = lower_ascii(std::string(core::trim_space(body)));
  if (probe.empty() || probe.starts_with("<!doctype") || probe.starts_with("<html") ||
      probe.find("<body") != std::string::npos)
    return fmt::format("Sunucu hatası (HTTP {})", status);
  return fmt::format("HTTP {}: {}", status, first_chars(body, 160));
}

}  // namespace devsync
