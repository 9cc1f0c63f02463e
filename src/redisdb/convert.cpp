// Replies to JSON and to text.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "core/json_text.h"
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
  if (!may_repeat) {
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
  if (text) return ViewWriter::of(ViewWriter::Shape::hash, std::move(r));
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
  if (text) return ViewWriter::of(ViewWriter::Shape::zset, std::move(r));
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
    put(utf8_lossy(bytes), false);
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
  out_.append(core::dump_json(rv_to_json(std::move(e))));
  expect_more();
}

void ViewWriter::put(std::string_view text, bool plain) {
  const bool first = seen_ % 2 == 0;
  switch (shape_) {
    case Shape::list:
      if (seen_) out_.push_back(',');
      core::append_json_string(out_, text);
      break;
    case Shape::hash:
      if (first) {
        pair_at_ = out_.size();
        if (seen_) out_.push_back(',');
        mended_ = mended_ || !plain;
      }
      core::append_json_string(out_, text);
      if (first) out_.push_back(':');
      break;
    case Shape::zset:
      if (first) {
        pair_at_ = out_.size();
        out_.append(seen_ ? std::string_view(",{\"member\":") : std::string_view("{\"member\":"));
        core::append_json_string(out_, text);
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
  if (mended_) dedupe();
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
}  // namespace

void ViewWriter::dedupe() {
  // Mended keys can be alike: each key in its first place with its last value.
  // Keys are compared as written, which are alike exactly when their texts are.
  const std::string_view s(out_.data(), out_.size());
  std::vector<std::pair<std::string_view, std::string_view>> pairs;
  for (std::size_t p = 1; s[p] == '"';) {
    const std::size_t k = p, colon = past_string(s, p), v = colon + 1, next = past_string(s, v);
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

core::Json ViewWriter::of(Shape shape, Reply&& reply) {
  Reply r = shape == Shape::list ? unwrapped(std::move(reply)) : flattened(std::move(reply), false);
  const bool flat = r.kind == Reply::Kind::array || r.kind == Reply::Kind::set;
  if (!flat && shape == Shape::list) return rv_to_json(std::move(r));
  ViewWriter w(shape);
  w.begin(Reply::Kind::array, flat ? r.elems.size() : 0);
  if (flat)
    for (auto& e : r.elems) w.element(std::move(e));
  w.end();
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
      std::vector<std::string> keys;
      std::vector<core::Json> values;
      keys.reserve(r.elems.size() / 2);
      values.reserve(r.elems.size() / 2);
      for (std::size_t i = 0; i + 1 < r.elems.size(); i += 2) {
        Reply& k = r.elems[i];
        if (auto s = rv_str(k))
          keys.push_back(std::move(*s));
        else
          keys.push_back(rv_to_json(std::move(k)).dump());
        values.push_back(rv_to_json(std::move(r.elems[i + 1])));
      }
      // A repeated key keeps the place where it first stood.
      return object_of(std::move(keys), std::move(values));
    }
    case K::attribute:
      // What the attribute is attached to; its pairs are only about it.
      if (r.elems.empty()) return nullptr;
      return rv_to_json(std::move(r.elems.back()));
    case K::push:
    case K::error: return nullptr;
  }
  return nullptr;
}

core::Json rv_to_json_text(Reply r) { return ViewWriter::of(ViewWriter::Shape::list, std::move(r)); }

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
