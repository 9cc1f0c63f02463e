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

// An object's JSON text whose member `key` (of the top object) is an array,
// taken a few elements at a time. array_open: where that array's opening
// bracket stands, none for any other text. elements_cut: where the elements
// from `from` (past the opening bracket, or at the comma after an element)
// end: at the first comma between elements at or past `from + step`, or at
// the array's closing bracket; none when the text is not well nested there.
std::optional<std::size_t> array_open(std::string_view text, std::string_view key);
std::optional<std::size_t> elements_cut(std::string_view text, std::size_t from, std::size_t step);

// An answer in parts: an object whose member `key` (of the top object) is an
// array that the caller takes a part at a time, the first while the rest is
// still being made. The command declares it (Call::answer_in_parts) and puts
// the text up to and with the array's opening bracket (the head), then the
// elements a JSON array at a time (each about kAnswerPart bytes); its own
// answer is then the whole object with only the elements not put. A command
// that puts nothing answers whole, and a long whole answer is still cut at
// the declared array. At most kPartsWaiting texts wait: the command waits for
// the caller to take one, so an answer never read holds no more. Once the
// caller has gone (abandon) or the command is cancelled, put answers false.
// The writer is the command's thread, the reader the window's main thread.
inline constexpr std::size_t kAnswerPart = std::size_t(1) << 20;
class AnswerParts {
 public:
  static constexpr std::size_t kPartsWaiting = 3;

  // The array member the answer may come in parts at (set before the command runs).
  void declare(std::string key);
  std::string key() const;

  // Writer: the head, then each part. False once nobody will take it.
  bool put(std::string text);
  // Whether the head was put: the answer then comes this way, and the
  // command's own answer holds only its last elements.
  bool begun() const;
  bool cancelled() const;
  bool abandoned() const;
  // The command was cancelled: it stops waiting.
  void cancel();

  // Reader: called on the writer's thread after each put (set before the command runs).
  void on_put(std::function<void()> f) { on_put_ = std::move(f); }
  // The next text put, none while none waits.
  std::optional<std::string> take();
  // The caller will ask for no more: the writer stops waiting.
  void abandon();

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> waiting_;
  std::string key_;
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
