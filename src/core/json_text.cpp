/*
 * Writes and reads JSON text, carrying ready-made text inside a Json value as a tagged binary so
 * that it need not be parsed and serialised again. The writers walk objects and splice such text
 * into the output, while the take functions move an answer's result out, decoding a string token
 * within its own buffer. Two scanners find an array in raw text and cut it between elements
 * without parsing it. AnswerParts is a bounded queue, under one mutex, between a thread that puts
 * pieces of text and one that takes them.
 */
#include "core/json_text.h"

#include <algorithm>
#include <cstring>

#include "core/port.h"
#include "core/text.h"

namespace core {

namespace {
// Tells JSON text from other binary values; json_text() sets it and json_text_of() answers null
// for a binary without it.
constexpr std::uint64_t kJsonTextSubtype = 0x4a;  // 'J'

using Serializer = nlohmann::detail::serializer<Json>;

std::string_view view(const JsonTextBytes& b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

void put(std::string& out, std::string_view s) { out.append(s); }
void put(JsonTextWriter& out, std::string_view s) { out.append(s); }
void put(JsonTextBytes& out, std::string_view s) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
  out.insert(out.end(), p, p + s.size());
}

template <class Out>
void append_string(Out& out, std::string_view s) {
  // The slow path for malformed text: the serializer behind dump_json() replaces the bad bytes. It
  // does not come back here, because a plain string goes straight to Serializer::dump.
  if (!valid_utf8(s)) {
    put(out, dump_json(Json(std::string(s))));
    return;
  }
  static const char* hex = "0123456789abcdef";
  out.push_back('"');
  std::size_t run = 0;  // start of the bytes not yet copied
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    // Ordinary bytes are only passed over; they are copied as one run when an escape or the end of
    // the string is reached.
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
  // Arrays go to the serializer whole, so JSON text is spliced only at the top or as a member of
  // nested objects, not as an array element. `s` must write to the same string as `pending`, or
  // the pieces would come out of order.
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
  // Above 1 MiB the expected size is reserved at once if it is larger than what is needed: with 3
  // MiB wanted and 10 MiB expected, 10 MiB. Otherwise the capacity at least doubles, which keeps
  // repeated appends cheap.
  text_.reserve(want > kSmall && expect_ > want ? expect_ : std::max(want, text_.capacity() * 2));
  // A big answer's buffer: see port::prefer_huge_pages.
  if (text_.capacity() > 2 * kSmall) port::prefer_huge_pages(text_.data(), text_.capacity());
}

// `at` must not be past the end, and `s` must not view this writer's own text, since growing may
// move the buffer.
void JsonTextWriter::insert(std::size_t at, std::string_view s) {
  if (text_.capacity() - text_.size() < s.size()) grow(s.size());
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
  text_.insert(text_.begin() + std::ptrdiff_t(at), p, p + s.size());
}

// The text is taken over unchecked: it must already be one valid JSON value, as the writers copy
// it out verbatim.
Json json_text(JsonTextBytes&& text) { return Json::binary(std::move(text), kJsonTextSubtype); }

const JsonTextBytes* json_text_of(const Json& v) {
  if (!v.is_binary()) return nullptr;
  const auto& b = v.get_binary();
  if (!b.has_subtype() || b.subtype() != kJsonTextSubtype) return nullptr;
  return &b;
}

// Turns JSON text back into ordinary values, going into objects but not arrays. Members are
// replaced in place, so their order holds. Text that does not parse throws Json's exception.
Json json_value(Json&& v) {
  if (const auto* t = json_text_of(v)) return Json::parse(view(*t));
  if (v.is_object())
    for (auto& member : v.items()) member.value() = json_value(std::move(member.value()));
  return std::move(v);
}

namespace {

// The four hex digits at `p`, or -1.
long hex4(std::string_view s, std::size_t p) {
  if (p + 4 > s.size()) return -1;
  long v = 0;
  for (std::size_t i = p; i < p + 4; ++i) {
    const int d = hex_digit(s[i]);
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

// Takes a whole code point, with surrogate pairs already joined by the caller. U+20AC falls in the
// three-byte range and gives E2 82 AC.
template <class Out>
void put_utf8(Out& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(char(c));
  } else if (c < 0x800) {
    out.push_back(char(0xC0 | (c >> 6)));
    out.push_back(char(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(char(0xE0 | (c >> 12)));
    out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(char(0x80 | (c & 0x3F)));
  } else {
    out.push_back(char(0xF0 | (c >> 18)));
    out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(char(0x80 | (c & 0x3F)));
  }
}

// The decoded text written over the token itself: every escape is longer than
// what it stands for, so the writing never overtakes the reading.
class InPlace {
 public:
  explicit InPlace(char* base) : base_(base) {}
  void append(std::string_view s) {
    // Source and target may overlap, as the text often moves down by just a byte or two, so memcpy
    // would not do.
    std::memmove(base_ + n_, s.data(), s.size());
    n_ += s.size();
  }
  void push_back(char c) { base_[n_++] = c; }
  std::size_t size() const { return n_; }

 private:
  char* base_;
  std::size_t n_ = 0;
};

// On entry `p` stands at the opening quote, which is not checked; on success it is just past the
// closing one. On failure `out` may hold part of the text. Bytes from 0x80 up are copied
// unchecked, so callers test for UTF-8 themselves.
template <class Out>
bool read_string(std::string_view s, std::size_t& p, Out& out) {
  std::size_t run = ++p;  // start of the bytes not yet copied
  while (p < s.size()) {
    const auto c = static_cast<unsigned char>(s[p]);
    if (c == '"') {
      out.append(s.substr(run, p++ - run));
      return true;
    }
    if (c < 0x20) return false;
    if (c != '\\') {
      ++p;
      continue;
    }
    out.append(s.substr(run, p - run));
    if (++p >= s.size()) return false;
    switch (s[p++]) {
      case '"': out.push_back('"'); break;
      case '\\': out.push_back('\\'); break;
      case '/': out.push_back('/'); break;
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'u': {
        long u = hex4(s, p);
        if (u < 0) return false;
        p += 4;
        // A low surrogate is valid only after a high one, and that case consumes it below; met
        // here, it stands alone.
        if (u >= 0xDC00 && u <= 0xDFFF) return false;
        char32_t cp = char32_t(u);
        if (u >= 0xD800 && u <= 0xDBFF) {
          const long low = s.substr(p, 2) == "\\u" ? hex4(s, p + 2) : -1;
          if (low < 0xDC00 || low > 0xDFFF) return false;
          p += 6;
          cp = 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(low) - 0xDC00);
        }
        put_utf8(out, cp);
        break;
      }
      default: return false;
    }
    run = p;
  }
  return false;
}

}  // namespace

bool read_json_string(std::string_view s, std::size_t& p, std::string& out) {
  out.clear();
  return read_string(s, p, out);
}

std::optional<std::string> json_string_value(std::string_view token) {
  std::string out;
  std::size_t p = 0;
  // Requiring `p` at the end refuses anything after the closing quote, even white space.
  if (token.empty() || token[0] != '"' || !read_json_string(token, p, out) || p != token.size() || !valid_utf8(out))
    return std::nullopt;
  return out;
}

std::string_view text_of(const AnswerText& t) {
  if (const auto* s = std::get_if<std::string>(&t)) return *s;
  return view(std::get<JsonTextBytes>(t));
}

// Takes the result of an answer whose `ok` is true when it is a string, held either as a plain
// value or as JSON text. On success the answer's result is left moved from; on none the answer is
// unchanged.
std::optional<AnswerText> take_result_text(Json& answer) {
  if (!answer.is_object()) return std::nullopt;
  const auto ok = answer.find("ok");
  const auto r = answer.find("result");
  if (ok == answer.end() || *ok != true || r == answer.end()) return std::nullopt;
  if (r->is_string()) {
    auto& s = r->get_ref<std::string&>();
    if (!valid_utf8(s)) return std::nullopt;
    return AnswerText(std::move(s));
  }
  if (!r->is_binary() || !json_text_of(*r)) return std::nullopt;
  auto& t = r->get_binary();
  const std::string_view token = view(t);
  if (token.empty() || token[0] != '"' || !valid_utf8(token)) return std::nullopt;
  // Read once without writing, so that a text refused leaves the answer as it
  // was. Escapes stand for whole characters, so UTF-8 text gives UTF-8.
  struct Nowhere {
    void append(std::string_view) {}
    void push_back(char) {}
  } nowhere;
  std::size_t p = 0;
  if (!read_string(token, p, nowhere) || p != token.size()) return std::nullopt;
  JsonTextBytes bytes = std::move(t);
  p = 0;
  InPlace out(reinterpret_cast<char*>(bytes.data()));
  // The outcome needs no check, as the first pass accepted these same bytes. The token "a\nb", six
  // bytes with its quotes and escape, becomes three, and the resize drops the rest.
  read_string(view(bytes), p, out);
  bytes.resize(out.size());
  return AnswerText(std::move(bytes));
}

// The counterpart of take_result_text() for results that are not strings: a token starting with a
// quote is refused here. Only the UTF-8 is checked, not the JSON syntax.
std::optional<JsonTextBytes> take_result_json(Json& answer) {
  if (!answer.is_object()) return std::nullopt;
  const auto ok = answer.find("ok");
  const auto r = answer.find("result");
  if (ok == answer.end() || *ok != true || r == answer.end() || !json_text_of(*r)) return std::nullopt;
  auto& t = r->get_binary();
  if (t.empty() || t[0] == '"' || !valid_utf8(view(t))) return std::nullopt;
  return JsonTextBytes(std::move(t));
}

namespace {

// The closing quote of the string whose opening quote stands at `i`: the
// first one not escaped by an odd run of backslashes; npos when none.
std::size_t string_end(std::string_view t, std::size_t i) {
  for (;;) {
    const void* q = std::memchr(t.data() + i + 1, '"', t.size() - i - 1);
    if (!q) return std::string_view::npos;
    i = static_cast<std::size_t>(static_cast<const char*>(q) - t.data());
    // Counting back ends at the opening quote at the latest. In "a\\" the last quote follows two
    // backslashes, which escape each other, so it closes the string.
    std::size_t slashes = 0;
    while (t[i - 1 - slashes] == '\\') ++slashes;
    if (slashes % 2 == 0) return i;
  }
}

}  // namespace

// Gives the position of the `[` that opens the array under `key` in the top object: 5 for key a in
// {"a":[1]}. The key is compared as raw bytes and `:[` must follow it directly, so escaped keys or
// white space around the colon do not match.
std::optional<std::size_t> array_open(std::string_view t, std::string_view key) {
  if (t.empty() || t[0] != '{') return std::nullopt;
  std::size_t depth = 0;
  for (std::size_t i = 0; i < t.size(); ++i) {
    switch (t[i]) {
      case '"': {
        const std::size_t end = string_end(t, i);
        if (end == std::string_view::npos) return std::nullopt;
        // the top object's key, its value an array
        if (depth == 1 && end - i - 1 == key.size() && t.substr(i + 1, key.size()) == key &&
            t.substr(end + 1, 2) == ":[")
          return end + 2;
        // Jumping to the closing quote keeps brackets and commas inside strings from being
        // counted.
        i = end;
        break;
      }
      case '{':
      case '[': ++depth; break;
      case '}':
      case ']':
        if (--depth == 0) return std::nullopt;
        break;
      default: break;
    }
  }
  return std::nullopt;
}

// Finds where to end a piece of at least `step` bytes starting at `from`: a comma between
// elements, or the array's closing bracket. In [1,2,3] from 1 with step 2 the cut is at 4, and
// from 4 it is at 6, the bracket. None means that the text ended first or the brackets do not
// match.
std::optional<std::size_t> elements_cut(std::string_view t, std::size_t from, std::size_t step) {
  std::size_t depth = 0;
  // `from` may be the comma of the previous cut; unless skipped, a step of 0 would return that
  // same place again.
  for (std::size_t i = from < t.size() && t[from] == ',' ? from + 1 : from; i < t.size(); ++i) {
    switch (t[i]) {
      case '"':
        i = string_end(t, i);
        if (i == std::string_view::npos) return std::nullopt;
        break;
      case '{':
      case '[': ++depth; break;
      case '}':
      case ']':
        if (depth == 0) return t[i] == ']' ? std::optional<std::size_t>(i) : std::nullopt;
        --depth;
        break;
      case ',':
        if (depth == 0 && i - from >= step) return i;
        break;
      default: break;
    }
  }
  return std::nullopt;
}

void append_json_string(std::string& out, std::string_view s) { append_string(out, s); }
void append_json_string(JsonTextBytes& out, std::string_view s) { append_string(out, s); }
void append_json_string(JsonTextWriter& out, std::string_view s) { append_string(out, s); }

// Hands the text out in order, each spliced text as a piece of its own. A piece may be empty, and
// one taken from `pending` must be used during the call, as the buffer is then reused.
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
  // Here `out` is also the pending buffer, so appending to it directly keeps the order.
  write_into(s, out, v, [&](std::string_view text) { out.append(text); });
  return out;
}

void AnswerParts::declare(std::string key) {
  std::lock_guard lk(mu_);
  key_ = std::move(key);
}

std::string AnswerParts::key() const {
  std::lock_guard lk(mu_);
  return key_;
}

// Blocks while kPartsWaiting texts are queued, until one is taken or the answer is cancelled or
// abandoned. False means the text was not queued and the producer can stop.
bool AnswerParts::put(std::string text) {
  {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return waiting_.size() < kPartsWaiting || cancelled_ || abandoned_; });
    if (cancelled_ || abandoned_) return false;
    waiting_.push_back(std::move(text));
    begun_ = true;
  }
  // Called with the mutex released, so the callback may call take() without a deadlock.
  if (on_put_) on_put_();
  return true;
}

bool AnswerParts::begun() const {
  std::lock_guard lk(mu_);
  return begun_;
}

bool AnswerParts::cancelled() const {
  std::lock_guard lk(mu_);
  return cancelled_;
}

bool AnswerParts::abandoned() const {
  std::lock_guard lk(mu_);
  return abandoned_;
}

// Wakes a blocked put(), which then returns false. Texts already queued stay for take(), unlike
// with abandon().
void AnswerParts::cancel() {
  std::lock_guard lk(mu_);
  cancelled_ = true;
  cv_.notify_all();
}

// Does not wait: none means only that nothing is queued now, not that the answer is complete.
std::optional<std::string> AnswerParts::take() {
  std::lock_guard lk(mu_);
  if (waiting_.empty()) return std::nullopt;
  std::string t = std::move(waiting_.front());
  waiting_.pop_front();
  // Room has been made, so a put() waiting on a full queue can go on.
  cv_.notify_all();
  return t;
}

void AnswerParts::abandon() {
  std::deque<std::string> dropped;  // freed outside the lock
  // Declared after `dropped` and so destroyed before it: the mutex is released first, then the
  // texts are freed.
  std::lock_guard lk(mu_);
  abandoned_ = true;
  dropped.swap(waiting_);
  cv_.notify_all();
}

}  // namespace core
