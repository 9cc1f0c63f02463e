// A command answer, or a member of one, already written as compact JSON text.
// It travels inside a Json as a binary value of its own subtype, so a result of
// many megabytes is neither held as a tree nor copied into its envelope: the
// writers below splice it as it is. Code that wants the value in-process reads
// it back with json_value. Only a whole answer or a member of an object (at any
// depth of objects) may be one; never an element of an array.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json.h"

namespace core {

using JsonTextBytes = std::vector<std::uint8_t>;

// Wraps `text`, which must be one valid compact JSON value.
Json json_text(JsonTextBytes&& text);
// The text held by `v`, or null when `v` is an ordinary value.
const JsonTextBytes* json_text_of(const Json& v);
// `v` as a value: its JSON texts parsed, anything else moved.
Json json_value(Json&& v);

// A JSON text written piece by piece into the JsonTextBytes it ends up as.
// Once past its first megabyte it reserves, in one step, the room `expect`
// says the whole text may take: the pages are only address space until
// written, and the text is then never copied to grow (fresh pages are what a
// big answer costs most).
class JsonTextWriter {
 public:
  explicit JsonTextWriter(std::size_t expect = 0) : expect_(expect) {}

  void append(std::string_view s) {
    if (text_.capacity() - text_.size() < s.size()) grow(s.size());
    const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
    text_.insert(text_.end(), p, p + s.size());
  }
  void append(const char* s, std::size_t n) { append(std::string_view(s, n)); }
  void append(std::size_t n, char c) {
    if (text_.capacity() - text_.size() < n) grow(n);
    text_.insert(text_.end(), n, static_cast<std::uint8_t>(c));
  }
  void push_back(char c) {
    if (text_.capacity() == text_.size()) grow(1);
    text_.push_back(static_cast<std::uint8_t>(c));
  }
  std::size_t size() const { return text_.size(); }
  // A new guess of the whole text's size, for the reservation still to come.
  void expect(std::size_t n) { expect_ = n; }
  const char* data() const { return reinterpret_cast<const char*>(text_.data()); }
  // Drops what stands past `n` (n <= size()).
  void resize(std::size_t n) { text_.resize(n); }
  // Puts `s` before what is written.
  void prepend(std::string_view s) { insert(0, s); }
  // Puts `s` at `at` (<= size()), moving what stands there on.
  void insert(std::size_t at, std::string_view s);
  JsonTextBytes take() && { return std::move(text_); }

 private:
  void grow(std::size_t need);

  JsonTextBytes text_;
  std::size_t expect_;
};

// The JSON string token at s[p] (its opening quote) decoded into `out`, p moved
// past its closing quote; false when it is not a valid string (a lone
// surrogate included). Bytes outside the escapes are taken as they are.
bool read_json_string(std::string_view s, std::size_t& p, std::string& out);

// The text that the JSON string token `token` stands for, as UTF-8; none when
// `token` is not one string token or holds bytes that are not UTF-8.
std::optional<std::string> json_string_value(std::string_view token);

// A text taken out of an answer: the string it held, or the buffer of its JSON
// text with the text decoded in place (no second buffer for its megabytes).
using AnswerText = std::variant<std::string, JsonTextBytes>;
std::string_view text_of(const AnswerText& t);

// The result of an answer envelope ({"ok":true,"result":...}) that is one
// text, a string or a JSON text of one, taken out as UTF-8; none, and the
// envelope left as it is, for any other answer and for a text the JSON writer
// would have to mend (bytes that are not UTF-8).
std::optional<AnswerText> take_result_text(Json& answer);

// The result of an answer envelope that is a JSON text (json_text) of
// anything but one string, taken out as it stands; none, and the envelope left
// as it is, for any other answer and for a text that is not UTF-8.
std::optional<JsonTextBytes> take_result_json(Json& answer);

// A query's answer (a compact JSON text of an object holding a "rows" array)
// taken a few rows at a time. rows_open: where the array's opening bracket
// stands, none for any other text. rows_cut: where the rows from `from` (past
// the opening bracket, or at the comma after a row) end: at the first comma
// between rows at or past `from + step`, or at the array's closing bracket;
// none when the text is not well nested there.
std::optional<std::size_t> rows_open(std::string_view text);
std::optional<std::size_t> rows_cut(std::string_view text, std::size_t from, std::size_t step);

// A query's answer handed to the page while its read goes on: the text up to
// its rows first, then its rows a JSON array at a time (each of whole rows,
// about kRowsPart bytes). At most kRowsWaiting texts wait: the read waits for
// the page to take one, so an answer the page never reads holds no more.
// Once the page has gone (abandon) or the statement is cancelled, put answers
// false and the read ends. The writer is the read's thread, the reader the
// window's main thread.
inline constexpr std::size_t kRowsPart = std::size_t(1) << 20;
class RowsOut {
 public:
  static constexpr std::size_t kRowsWaiting = 3;

  // Writer: the head, then each part. False once nobody will take it.
  bool put(std::string text);
  // Whether the head was put: the answer then comes this way, and the
  // command's own answer holds only its last rows.
  bool begun() const;
  bool cancelled() const;
  bool abandoned() const;
  // The statement was cancelled (its session closed): the read stops waiting.
  void cancel();

  // Reader: called on the writer's thread after each put (set before the read starts).
  void on_put(std::function<void()> f) { on_put_ = std::move(f); }
  // The next text put, none while none waits.
  std::optional<std::string> take();
  // The page will ask for no more: the read stops waiting.
  void abandon();

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> waiting_;
  bool begun_ = false;
  bool cancelled_ = false;
  bool abandoned_ = false;
  std::function<void()> on_put_;
};

// Appends `s` as a JSON string the way the JSON writer writes it (invalid
// UTF-8 replaced).
void append_json_string(std::string& out, std::string_view s);
void append_json_string(JsonTextBytes& out, std::string_view s);
void append_json_string(JsonTextWriter& out, std::string_view s);

// Writes `v` compactly (invalid UTF-8 replaced), as Json::dump does, in pieces
// through `write`; its JSON texts are handed over without a copy.
void write_json(const Json& v, const std::function<void(std::string_view)>& write);
// write_json into one string.
std::string dump_json(const Json& v);

}  // namespace core
