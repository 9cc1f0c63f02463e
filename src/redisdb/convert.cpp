// Replies to JSON and to text.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "core/json_text.h"
#include "core/sha256.h"
#include "platform/utf8.h"
#include "redisdb/redisdb.h"
#include "redisdb/text.h"
#include "redisdb/view.h"

namespace redisdb {

namespace {

// A member of an object being made: the pair its key comes from, and the pair
// of its value (a later one when the key is given again).
struct Member {
  std::size_t key, value;
};

// The members of pairs 0..n in the order their keys first appear. Without
// `may_repeat` the keys are known to differ and none is looked up.
template <class KeyAt>
std::vector<Member> members_of(std::size_t n, const KeyAt& key_at, bool may_repeat) {
  std::vector<Member> out;
  out.reserve(n);
  if (!may_repeat || n < 2) {
    for (std::size_t i = 0; i < n; ++i) out.push_back({i, i});
    return out;
  }
  std::unordered_map<std::string_view, std::size_t> at;
  at.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    auto [it, fresh] = at.try_emplace(std::string_view(key_at(i)), out.size());
    if (fresh)
      out.push_back({i, i});
    else
      out[it->second].value = i;
  }
  return out;
}

// Appends to the object's own storage: the members are already unique.
void append_member(core::Json& obj, std::string&& key, core::Json&& value) {
  auto& members = static_cast<core::Json::object_t::Container&>(obj.get_ref<core::Json::object_t&>());
  members.emplace_back(std::move(key), std::move(value));
}

core::Json object_from(std::vector<std::string>& keys, std::vector<core::Json>& values,
                       const std::vector<Member>& members) {
  core::Json obj = core::Json::object();
  obj.get_ref<core::Json::object_t&>().reserve(members.size());
  for (const Member& m : members) append_member(obj, std::move(keys[m.key]), std::move(values[m.value]));
  return obj;
}

// The reply an attribute is attached to (the attribute's pairs are dropped).
Reply unwrapped(Reply&& r) {
  if (r.kind != Reply::Kind::attribute || r.elems.empty()) return std::move(r);
  Reply inner = std::move(r.elems.back());
  return unwrapped(std::move(inner));
}

bool is_pair(const Reply& e) {
  return (e.kind == Reply::Kind::array || e.kind == Reply::Kind::set) && e.elems.size() == 2;
}

// A hash's or a sorted set's reply as a flat list of field, value or member,
// score: protocol 3 answers a map for a hash, and for a sorted set an array of
// [member, score] pairs, each of which stands for its two elements here.
Reply flattened(Reply r, bool pairs) {
  r = unwrapped(std::move(r));
  if (r.kind == Reply::Kind::map) r.kind = Reply::Kind::array;
  if (!pairs || (r.kind != Reply::Kind::array && r.kind != Reply::Kind::set)) return r;
  if (std::none_of(r.elems.begin(), r.elems.end(),
                   [](const Reply& e) { return e.kind == Reply::Kind::attribute || is_pair(e); }))
    return r;
  std::vector<Reply> flat;
  flat.reserve(r.elems.size() * 2);
  for (auto& e : r.elems) {
    Reply p = unwrapped(std::move(e));
    if (!is_pair(p)) {
      flat.push_back(std::move(p));
      continue;
    }
    flat.push_back(std::move(p.elems[0]));
    flat.push_back(std::move(p.elems[1]));
  }
  r.elems = std::move(flat);
  return r;
}

// A flat reply's elements as texts (as flat_strings makes them); `mended`
// tells whether an element at an even place (a key) was not a bulk string
// already valid as UTF-8, the only way two keys can come out alike.
std::vector<std::string> flat_texts(Reply&& reply, bool pairs, bool& mended) {
  mended = false;
  std::vector<std::string> out;
  Reply r = flattened(std::move(reply), pairs);
  if (r.kind != Reply::Kind::array && r.kind != Reply::Kind::set) return out;
  out.reserve(r.elems.size());
  for (std::size_t i = 0; i < r.elems.size(); ++i) {
    Reply e = unwrapped(std::move(r.elems[i]));
    const bool key = i % 2 == 0;
    if (e.kind == Reply::Kind::bulk) {
      if (key && !mended && !platform::utf8::valid(e.str)) mended = true;
      out.push_back(utf8_lossy(std::move(e.str)));
    } else {
      mended = mended || key;
      out.push_back(rv_str(e).value_or(std::string()));
    }
  }
  return out;
}

// A score as score_json has it, written as the JSON writer writes that value.
void put_score(core::JsonTextWriter& out, std::string_view text) {
  auto v = parse_float(text);
  if (!v) return core::append_json_string(out, text);
  if (!std::isfinite(*v)) return out.append(std::string_view("null"));
  char buf[64];
  char* end = nlohmann::detail::to_chars(buf, buf + sizeof buf, *v);
  out.append(buf, std::size_t(end - buf));
}

}  // namespace

core::Json hash_json(Reply r, bool text) {
  if (text) return *ViewWriter::of(ViewWriter::Shape::hash, std::move(r));
  bool mended = false;
  std::vector<std::string> texts = flat_texts(std::move(r), false, mended);
  const auto members = members_of(
      texts.size() / 2, [&](std::size_t i) -> const std::string& { return texts[2 * i]; }, mended);
  core::Json obj = core::Json::object();
  obj.get_ref<core::Json::object_t&>().reserve(members.size());
  for (const Member& m : members) append_member(obj, std::move(texts[2 * m.key]), std::move(texts[2 * m.value + 1]));
  return obj;
}

core::Json zset_json(Reply r, bool text) {
  if (text) return *ViewWriter::of(ViewWriter::Shape::zset, std::move(r));
  bool mended = false;
  std::vector<std::string> texts = flat_texts(std::move(r), true, mended);
  const std::size_t pairs = texts.size() / 2;
  core::Json arr = core::Json::array();
  arr.get_ref<core::Json::array_t&>().reserve(pairs);
  for (std::size_t i = 0; i < pairs; ++i) {
    core::Json m = core::Json::object();
    append_member(m, "member", std::move(texts[2 * i]));
    append_member(m, "score", score_json(texts[2 * i + 1]));
    arr.push_back(std::move(m));
  }
  return arr;
}

void ViewWriter::begin(Reply::Kind, std::uint64_t count) {
  began_ = true;
  count_ = count;
  out_.push_back(shape_ == Shape::hash ? '{' : '[');
}

void ViewWriter::bulk(std::string_view bytes) {
  if (platform::utf8::valid(bytes))
    put(bytes, true);
  else
    put(utf8_lossy(bytes), false, bytes_ ? &bytes : nullptr);
}

void ViewWriter::token(std::string_view text, const std::string_view* raw) {
  if (!raw) return core::append_json_string(out_, text);
  out_.append(std::string_view(R"({"text":)"));
  core::append_json_string(out_, text);
  out_.append(std::string_view(R"(,"hex":")"));
  static const char* const digits = "0123456789abcdef";
  for (char ch : *raw) {
    const auto c = static_cast<unsigned char>(ch);
    out_.push_back(digits[c >> 4]);
    out_.push_back(digits[c & 15]);
  }
  out_.append(std::string_view("\"}"));
}

core::Json bytes_json(std::string&& bytes) {
  if (platform::utf8::valid(bytes)) return std::move(bytes);
  return bytes_json(std::string_view(bytes));
}

core::Json bytes_json(std::string_view bytes) {
  if (platform::utf8::valid(bytes)) return std::string(bytes);
  core::Json out = core::Json::object();
  append_member(out, "text", utf8_lossy(bytes));
  append_member(out, "hex", core::hex({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}));
  return out;
}

bool ViewWriter::takes(Reply::Kind kind) const {
  return ReplySink::takes(kind) || (shape_ == Shape::hash && kind == Reply::Kind::map);
}

void ViewWriter::element(Reply&& given) {
  if (!error_)
    if (const Reply* f = given.find_error()) error_ = f->str;
  Reply e = unwrapped(std::move(given));
  if (shape_ == Shape::zset && is_pair(e)) {
    // A member and its score, as protocol 3 pairs them.
    element(std::move(e.elems[0]));
    return element(std::move(e.elems[1]));
  }
  if (e.kind == Reply::Kind::bulk) return bulk(e.str);
  if (shape_ != Shape::list) return put(rv_str(e).value_or(std::string()), false);
  if (seen_++) out_.push_back(',');
  auto v = rv_to_json_checked(std::move(e));
  if (!v && !error_) error_ = v.error();
  out_.append(v ? core::dump_json(*v) : std::string("null"));
  expect_more();
}

void ViewWriter::put(std::string_view text, bool plain, const std::string_view* raw) {
  const bool first = seen_ % 2 == 0;
  switch (shape_) {
    case Shape::list:
      if (seen_) out_.push_back(',');
      token(text, raw);
      break;
    case Shape::hash:
      if (first) {
        pair_at_ = out_.size();
        if (seen_) out_.push_back(',');
        mended_ = mended_ || !plain;
        binary_field_ = binary_field_ || raw;
      }
      token(text, raw);
      if (first) out_.push_back(':');
      break;
    case Shape::zset:
      if (first) {
        pair_at_ = out_.size();
        out_.append(seen_ ? std::string_view(",{\"member\":") : std::string_view("{\"member\":"));
        token(text, raw);
      } else {
        out_.append(",\"score\":");
        put_score(out_, text);
        out_.push_back('}');
      }
      break;
  }
  ++seen_;
  expect_more();
}

void ViewWriter::end() {
  if (shape_ != Shape::list && seen_ % 2) out_.resize(pair_at_);  // a key without its value
  out_.push_back(shape_ == Shape::hash ? '}' : ']');
  if (binary_field_)
    as_pairs();
  else if (mended_)
    dedupe();
}

void ViewWriter::expect_more() {
  // Once a quarter megabyte is written, the whole text's size is guessed from
  // it, so that the text is reserved once instead of copied as it grows (the
  // pages reserved and never written cost nothing).
  constexpr std::size_t kProbe = std::size_t(256) << 10;
  if (expected_ || out_.size() < kProbe || count_ <= seen_) return;
  expected_ = true;
  const double guess = double(out_.size()) / double(seen_) * double(count_) * 1.25 + double(kProbe);
  out_.expect(std::size_t(std::min(guess, double(Parser::kMaxReply))));
}

namespace {
// Past the JSON string token at s[p].
std::size_t past_string(std::string_view s, std::size_t p) {
  for (++p; s[p] != '"'; ++p)
    if (s[p] == '\\') ++p;
  return p + 1;
}
// Past the token at s[p] that token() wrote: a string, or an object of strings.
std::size_t past_token(std::string_view s, std::size_t p) {
  if (s[p] == '"') return past_string(s, p);
  for (++p; s[p] != '}';) p = s[p] == '"' ? past_string(s, p) : p + 1;
  return p + 1;
}
}  // namespace

void ViewWriter::as_pairs() {
  // {K:V,K:V} as [[K,V],[K,V]], every pair kept: fields given as bytes differ.
  const std::string_view s(out_.data(), out_.size());
  core::JsonTextWriter out(out_.size() + out_.size() / 4);
  out.push_back('[');
  for (std::size_t p = 1; s[p] != '}';) {
    const std::size_t colon = past_token(s, p), next = past_token(s, colon + 1);
    if (out.size() > 1) out.push_back(',');
    out.push_back('[');
    out.append(s.substr(p, colon - p));
    out.push_back(',');
    out.append(s.substr(colon + 1, next - colon - 1));
    out.push_back(']');
    p = next + (s[next] == ',');
  }
  out.push_back(']');
  out_ = std::move(out);
}

void ViewWriter::dedupe() {
  // Mended keys can be alike: each key in its first place with its last value.
  // Keys are compared as written, which are alike exactly when their texts are.
  const std::string_view s(out_.data(), out_.size());
  std::vector<std::pair<std::string_view, std::string_view>> pairs;
  for (std::size_t p = 1; s[p] == '"';) {
    const std::size_t k = p, colon = past_string(s, p), v = colon + 1, next = past_token(s, v);
    pairs.emplace_back(s.substr(k, colon - k), s.substr(v, next - v));
    p = next + (s[next] == ',');
  }
  const auto members = members_of(
      pairs.size(), [&](std::size_t i) { return pairs[i].first; }, true);
  if (members.size() == pairs.size()) return;
  core::JsonTextWriter out(out_.size());
  out.push_back('{');
  for (const Member& m : members) {
    if (out.size() > 1) out.push_back(',');
    out.append(pairs[m.key].first);
    out.push_back(':');
    out.append(pairs[m.value].second);
  }
  out.push_back('}');
  out_ = std::move(out);
}

core::Json ViewWriter::take() && { return core::json_text(std::move(out_).take()); }

core::Result<core::Json> ViewWriter::of(Shape shape, Reply&& reply, bool bytes) {
  Reply r = shape == Shape::list ? unwrapped(std::move(reply)) : flattened(std::move(reply), false);
  const bool flat = r.kind == Reply::Kind::array || r.kind == Reply::Kind::set;
  if (!flat && shape == Shape::list) return rv_to_json_checked(std::move(r));
  ViewWriter w(shape, bytes);
  w.begin(Reply::Kind::array, flat ? r.elems.size() : 0);
  if (flat)
    for (auto& e : r.elems) w.element(std::move(e));
  w.end();
  if (w.error()) return core::fail(*w.error());
  return std::move(w).take();
}

core::Json object_of(std::vector<std::string> keys, std::vector<core::Json> values) {
  const std::size_t n = std::min(keys.size(), values.size());
  const auto members = members_of(
      n, [&](std::size_t i) -> const std::string& { return keys[i]; }, true);
  return object_from(keys, values, members);
}

std::string utf8_lossy(std::string_view s) { return platform::utf8::lossy(s, platform::utf8::Replace::subpart); }

std::string utf8_lossy(std::string&& s) {
  if (platform::utf8::valid(s)) return std::move(s);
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

std::optional<std::string> rv_str(const Reply& reply) {
  const Reply* at = &reply;
  while (at->kind == Reply::Kind::attribute && !at->elems.empty()) at = &at->elems.back();
  const Reply& r = *at;
  switch (r.kind) {
    case Reply::Kind::integer: return std::to_string(r.integer);
    case Reply::Kind::bulk:
    case Reply::Kind::simple: return utf8_lossy(std::string_view(r.str));
    case Reply::Kind::ok: return std::string("OK");
    case Reply::Kind::dbl: return double_text(r.dbl);
    default: return std::nullopt;
  }
}

namespace {

// rv_to_json, where a map key that has no text of its own (an array, a map...)
// becomes the compact JSON text of its value. That text is escaped once more
// for every level a key stands inside another key's, doubling it each time
// (~200 bytes nested 24 deep make 33 MB), so all such texts of one reply share
// one budget; past it the reply fails as one too large to hold.
class Converter {
 public:
  static constexpr std::uint64_t kMaxKeyTexts = Parser::kHeldBeyondTwice;

  bool over() const { return over_; }

  core::Json value(Reply&& r) {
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
        for (auto& e : r.elems) a.push_back(value(std::move(e)));
        return a;
      }
      case K::map: {
        std::vector<std::string> keys;
        std::vector<core::Json> values;
        keys.reserve(r.elems.size() / 2);
        values.reserve(r.elems.size() / 2);
        for (std::size_t i = 0; i + 1 < r.elems.size() && !over_; i += 2) {
          keys.push_back(key_text(r.elems[i]));
          values.push_back(value(std::move(r.elems[i + 1])));
        }
        if (over_) return nullptr;
        // A repeated key keeps the place where it first stood.
        return object_of(std::move(keys), std::move(values));
      }
      case K::attribute:
        // What the attribute is attached to; its pairs are only about it.
        if (r.elems.empty()) return nullptr;
        return value(std::move(r.elems.back()));
      case K::push:
      case K::error: return nullptr;
    }
    return nullptr;
  }

 private:
  std::string key_text(const Reply& k) {
    if (auto s = rv_str(k)) return std::move(*s);
    std::string out;
    write(k, out);
    return out;
  }

  bool charge(std::uint64_t n) {
    if (over_ || n > left_) return !(over_ = true);
    left_ -= n;
    return true;
  }
  void put(std::string& out, std::string_view text) {
    if (charge(text.size())) out.append(text);
  }
  // A JSON string token of `text` (valid UTF-8), as the JSON writer escapes
  // it. Sized first: a text past the budget is never made.
  void put_string(std::string& out, std::string_view text) {
    static const char* const hex = "0123456789abcdef";
    auto extra = [](unsigned char c) -> std::size_t {
      if (c >= 0x20) return c == '"' || c == '\\' ? 1 : 0;
      return c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t' ? 1 : 5;
    };
    std::size_t n = text.size() + 2;
    for (char ch : text) n += extra(static_cast<unsigned char>(ch));
    if (!charge(n)) return;
    std::size_t at = out.size();
    out.resize(at + n);
    char* p = out.data() + at;
    *p++ = '"';
    for (char ch : text) {
      const auto c = static_cast<unsigned char>(ch);
      const std::size_t e = extra(c);
      if (e == 0) {
        *p++ = ch;
      } else if (e == 1) {
        *p++ = '\\';
        *p++ = c == '\b' ? 'b' : c == '\f' ? 'f' : c == '\n' ? 'n' : c == '\r' ? 'r' : c == '\t' ? 't' : ch;
      } else {
        const char esc[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
        p = std::copy(esc, esc + sizeof esc, p);
      }
    }
    *p = '"';
  }

  // The compact JSON text of rv_to_json(r), as the JSON writer prints it.
  void write(const Reply& r, std::string& out) {
    using K = Reply::Kind;
    if (over_) return;
    switch (r.kind) {
      case K::integer: return put(out, std::to_string(r.integer));
      case K::bulk:
      case K::simple:
      case K::verbatim:
      case K::bignum: return put_string(out, utf8_lossy(std::string_view(r.str)));
      case K::ok: return put(out, "\"OK\"");
      case K::boolean: return put(out, r.integer != 0 ? "true" : "false");
      case K::dbl:
        if (std::isfinite(r.dbl)) return put(out, core::dump_json(core::Json(r.dbl)));
        return put(out, "null");
      case K::array:
      case K::set:
        put(out, "[");
        for (std::size_t i = 0; i < r.elems.size() && !over_; ++i) {
          if (i) put(out, ",");
          write(r.elems[i], out);
        }
        return put(out, "]");
      case K::map: {
        std::vector<std::string> keys, values;
        for (std::size_t i = 0; i + 1 < r.elems.size() && !over_; i += 2) {
          keys.push_back(key_text(r.elems[i]));
          values.emplace_back();
          write(r.elems[i + 1], values.back());
        }
        const auto members = members_of(
            keys.size(), [&](std::size_t i) -> const std::string& { return keys[i]; }, true);
        put(out, "{");
        for (std::size_t i = 0; i < members.size() && !over_; ++i) {
          if (i) put(out, ",");
          put_string(out, keys[members[i].key]);
          put(out, ":");
          put(out, values[members[i].value]);
        }
        return put(out, "}");
      }
      case K::attribute:
        if (!r.elems.empty()) return write(r.elems.back(), out);
        return put(out, "null");
      case K::nil:
      case K::push:
      case K::error: return put(out, "null");
    }
  }

  std::uint64_t left_ = kMaxKeyTexts;
  bool over_ = false;
};

}  // namespace

core::Result<core::Json> rv_to_json_checked(Reply r) {
  Converter c;
  core::Json v = c.value(std::move(r));
  if (c.over()) return core::fail("reply too large");
  return v;
}

core::Json rv_to_json(Reply r) {
  auto v = rv_to_json_checked(std::move(r));
  return v ? std::move(*v) : core::Json(nullptr);
}

core::Json rv_to_json_text(Reply r) {
  auto v = ViewWriter::of(ViewWriter::Shape::list, std::move(r));
  return v ? std::move(*v) : core::Json(nullptr);
}

std::vector<std::string> flat_strings(Reply reply) {
  std::vector<std::string> out;
  Reply r = unwrapped(std::move(reply));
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
