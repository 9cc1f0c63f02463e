// The typed parts of a command row, shared by the command table (lib/) and the
// shell's plug-in commands: a name as a template argument, the argument and
// answer descriptions, the reading of a routine's signature, and the decoding
// of its arguments in key order.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "core/call.h"
#include "core/describe.h"

namespace core::row {

// A name or key as a template argument.
struct Text {
  static constexpr std::size_t kMax = 48;
  char text[kMax]{};
  std::size_t size = 0;
  template <std::size_t N>
  consteval Text(const char (&s)[N]) : size(N - 1) {
    static_assert(N <= kMax, "name too long for a command table row");
    for (std::size_t i = 0; i < N; ++i) text[i] = s[i];
  }
  constexpr std::string_view view() const { return {text, size}; }
};

template <class T>
using is_optional = core::detail::is_instance<T, std::optional>;

// An argument's type, described as an answer's is; an optional one by its
// value type (the row marks it optional).
template <class T>
core::Json arg_type() {
  if constexpr (is_optional<T>::value)
    return core::describe<typename T::value_type>();
  else
    return core::describe<T>();
}

template <class R>
struct Awaited {
  using type = R;
  static constexpr bool kAsync = false;
};
template <class R>
struct Awaited<asio::awaitable<R>> {
  using type = R;
  static constexpr bool kAsync = true;
};

template <class R>
struct ResultOf;
template <class T>
struct ResultOf<core::Result<T>> {
  static_assert(!std::is_same_v<T, core::Json>,
                "declare the answer's shape: answer a described type, or core::As<T> for JSON built as T");
  static constexpr core::Json (*describe)() = &core::describe<T>;
};

template <class T>
core::Result<core::Json> to_answer(core::Result<T> r) {
  return core::to_result(std::move(r));
}
template <class T>
core::Result<core::Json> to_answer(core::Result<core::As<T>> r) {
  if (!r) return std::move(r).take_error();
  return std::move(r->value);
}

// The arguments decoded in key order, as Call::args does for Arg<T>/Opt<T>.
template <class Params, Text... Keys>
auto decode(core::Call& c) {
  return
      [&]<class... P>(std::tuple<P...>*) { return c.args(core::Arg<P>{Keys.text}...); }(static_cast<Params*>(nullptr));
}

}  // namespace core::row
