// A command's outcome: a value or one failure, a text for people and a code for
// callers that act on what went wrong. Expected failures travel as values;
// nothing throws across a module boundary.
#pragma once

#include <fmt/format.h>

#include <cassert>
#include <cstdint>
#include <string>
#include <utility>
#include <variant>

namespace core {

// What kind of failure an Error is. Set where the failure starts and kept by
// whoever passes it on, so that nobody has to read the text to decide.
enum class Code : std::uint8_t {
  other,             // none of the kinds below
  network,           // the peer was not reached, or the exchange with it broke
  timeout,           // gave up waiting
  cancelled,         // stopped on request
  not_found,         // no such file, folder or record
  invalid_argument,  // the caller's input is not acceptable (a command's arguments, a path)
  io,                // reading or writing local storage failed
  corrupt,           // data read is damaged or not in its expected format
  refused,           // the peer turned the connection away for now (refused, full, starting up)
  denied,            // not permitted
};

// The code as the interface reads it beside a failure's text: the enumerator's name.
constexpr const char* code_name(Code c) {
  switch (c) {
    case Code::other: break;
    case Code::network: return "network";
    case Code::timeout: return "timeout";
    case Code::cancelled: return "cancelled";
    case Code::not_found: return "not_found";
    case Code::invalid_argument: return "invalid_argument";
    case Code::io: return "io";
    case Code::corrupt: return "corrupt";
    case Code::refused: return "refused";
    case Code::denied: return "denied";
  }
  return "other";
}

struct Error {
  std::string message;
  Code code = Code::other;
};

inline Error fail(std::string message) { return Error{std::move(message)}; }
inline Error fail(Code code, std::string message) { return Error{std::move(message), code}; }

template <class... A>
Error fail(fmt::format_string<A...> f, A&&... args) {
  return Error{fmt::format(f, std::forward<A>(args)...)};
}

// A failure of that kind; also how a wrapper that adds context keeps the cause's
// code: fail(r.code(), "context: {}", r.error()).
template <class... A>
Error fail(Code code, fmt::format_string<A...> f, A&&... args) {
  return Error{fmt::format(f, std::forward<A>(args)...), code};
}

// The request never got an answer: the peer was out of reach, took too long, or
// the exchange was called off.
inline bool no_answer(Code c) { return c == Code::network || c == Code::timeout || c == Code::cancelled; }

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error e) : v_(std::in_place_index<1>, std::move(e)) {}
  template <class U>
  requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::decay_t<U>, T> &&
           !std::is_same_v<std::decay_t<U>, Error>) Result(U&& value)  // NOLINT(bugprone-forwarding-reference-overload)
      : v_(std::in_place_index<0>, T(std::forward<U>(value))) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& operator*() & { return std::get<0>(v_); }
  const T& operator*() const& { return std::get<0>(v_); }
  T&& operator*() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &std::get<0>(v_); }
  const T* operator->() const { return &std::get<0>(v_); }
  T& value() & { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }

  const std::string& error() const { return std::get<1>(v_).message; }
  Code code() const { return std::get<1>(v_).code; }
  Error take_error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error e) : err_(std::move(e)), failed_(true) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return err_.message; }
  Code code() const { return err_.code; }
  Error take_error() && { return std::move(err_); }

 private:
  Error err_;
  bool failed_ = false;
};

// Propagates a failure out of a function returning any Result (or Error-convertible).
#define QTRY(expr)                                             \
  do {                                                         \
    auto&& qtry_r_ = (expr);                                   \
    if (!qtry_r_.ok()) return std::move(qtry_r_).take_error(); \
  } while (0)

#define QCO_TRY(expr)                                             \
  do {                                                            \
    auto&& qtry_r_ = (expr);                                      \
    if (!qtry_r_.ok()) co_return std::move(qtry_r_).take_error(); \
  } while (0)

}  // namespace core
