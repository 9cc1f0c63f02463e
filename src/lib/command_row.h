// Builds command table rows from typed routines and their argument keys:
//
//   Row<"db_query", &db::cmd::db_query, "sessionId", "sql">
//
// The routine takes the call and then one parameter per key, by value; a
// std::optional parameter is an optional argument. The row's entry point
// decodes the arguments in key order (the first that cannot be read is the
// answer, as Call::args words it) and calls the routine. A routine answers
// Result<T> with T described (core/describe.h: a plain value, a record, or
// core::As<T> for JSON built in the shape of T) or Result<void> (null),
// directly or as an awaitable; an awaitable makes the command asynchronous.
//
// A row is a type: the table makes its entries, with the routines to call, and
// the type generator only its description, which needs the routines'
// declarations and none of their code.
#pragma once

#include <array>
#include <cstddef>
#include <map>
#include <optional>
#include <tuple>
#include <type_traits>
#include <vector>

#include "lib/command_table.h"

namespace lib::rows {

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

// An argument's type; an optional one is described by its value type.
template <class T>
core::Json type_of() {
  if constexpr (std::is_same_v<T, std::string>)
    return "string";
  else if constexpr (std::is_same_v<T, bool>)
    return "boolean";
  else if constexpr (std::is_integral_v<T>)
    return "integer";
  else if constexpr (std::is_floating_point_v<T>)
    return "number";
  else if constexpr (std::is_same_v<T, core::JsonObject>)
    return "object";
  else if constexpr (core::detail::is_instance<T, std::vector>::value)
    return core::Json{{"array", type_of<typename T::value_type>()}};
  else if constexpr (core::detail::is_instance<T, std::map>::value)
    return core::Json{{"map", type_of<typename T::mapped_type>()}};
  else if constexpr (is_optional<T>::value)
    return type_of<typename T::value_type>();
  else
    return "any";  // free JSON, or a record with its own reader
}

// The parts of a routine's signature.
template <class F>
struct Signature;
template <class R, class... P>
struct Signature<R (*)(core::Call&, P...)> {
  using Answer = R;
  using Params = std::tuple<P...>;
  static constexpr std::size_t kArity = sizeof...(P);
  static_assert((!std::is_reference_v<P> && ...),
                "command parameters are taken by value: an asynchronous routine outlives its caller's values");
};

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

inline asio::awaitable<core::Result<core::Json>> refused(core::Error e) { co_return std::move(e); }
template <class T>
asio::awaitable<core::Result<core::Json>> answer_of(asio::awaitable<core::Result<T>> a) {
  co_return to_answer(co_await std::move(a));
}

// The arguments decoded in key order, as Call::args does for Arg<T>/Opt<T>.
template <class Params, Text... Keys>
auto decode(core::Call& c) {
  return
      [&]<class... P>(std::tuple<P...>*) { return c.args(core::Arg<P>{Keys.text}...); }(static_cast<Params*>(nullptr));
}

template <auto Fn, Text... Keys>
core::Result<core::Json> run_sync(core::Call& c) {
  using Params = typename Signature<decltype(Fn)>::Params;
  if constexpr (sizeof...(Keys) == 0) {
    return to_answer(Fn(c));
  } else {
    auto a = decode<Params, Keys...>(c);
    if (!a) return std::move(a).take_error();
    return std::apply([&](auto&... v) { return to_answer(Fn(c, std::move(v)...)); }, *a);
  }
}

template <auto Fn, Text... Keys>
asio::awaitable<core::Result<core::Json>> run_async(core::Call& c) {
  auto call = [&](auto&&... v) { return answer_of(Fn(c, std::move(v)...)); };
  if constexpr (sizeof...(Keys) == 0) {
    return call();
  } else {
    auto a = decode<typename Signature<decltype(Fn)>::Params, Keys...>(c);
    if (!a) return refused(std::move(a).take_error());
    return std::apply(call, std::move(*a));
  }
}

template <auto Fn, Text... Keys>
struct ArgList {
  using Params = typename Signature<decltype(Fn)>::Params;
  template <std::size_t... I>
  static constexpr std::array<ArgSpec, sizeof...(Keys)> make(std::index_sequence<I...>) {
    return {ArgSpec{Keys.view(), is_optional<std::tuple_element_t<I, Params>>::value,
                    &type_of<std::tuple_element_t<I, Params>>}...};
  }
  static constexpr std::array<ArgSpec, sizeof...(Keys)> kSpecs = make(std::make_index_sequence<sizeof...(Keys)>());
};

// Callable: with the entry point (which calls the routine), else the
// description alone.
template <bool Callable, bool InOrder, Text Name, auto Fn, Text... Keys>
consteval CommandEntry make_row() {
  using S = Signature<decltype(Fn)>;
  static_assert(S::kArity == sizeof...(Keys), "a command row names one key per routine parameter");
  using A = Awaited<typename S::Answer>;
  static_assert(A::kAsync || !InOrder, "only asynchronous commands are ordered");
  CommandEntry e{Name.view(), A::kAsync ? Mode::async : Mode::sync, nullptr, nullptr, InOrder};
  if constexpr (Callable) {
    if constexpr (A::kAsync)
      e.async_fn = &run_async<Fn, Keys...>;
    else
      e.sync_fn = &run_sync<Fn, Keys...>;
  }
  e.args = ArgList<Fn, Keys...>::kSpecs;
  e.result = ResultOf<typename A::type>::describe;
  return e;
}

template <bool InOrder, Text Name, auto Fn, Text... Keys>
struct RowOf {
  template <bool Callable>
  static consteval CommandEntry entry() {
    return make_row<Callable, InOrder, Name, Fn, Keys...>();
  }
};

template <Text Name, auto Fn, Text... Keys>
struct BlockingRowOf {
  static_assert(!Awaited<typename Signature<decltype(Fn)>::Answer>::kAsync,
                "an asynchronous command does not hold the dispatcher's thread");
  template <bool Callable>
  static consteval CommandEntry entry() {
    CommandEntry e = make_row<Callable, false, Name, Fn, Keys...>();
    e.blocking = true;
    return e;
  }
};

template <class... R>
struct Rows {};

template <bool Callable, class... R>
consteval std::array<CommandEntry, sizeof...(R)> entries(Rows<R...>*) {
  return {R::template entry<Callable>()...};
}

}  // namespace lib::rows

namespace lib {

template <rows::Text Name, auto Fn, rows::Text... Keys>
using Row = rows::RowOf<false, Name, Fn, Keys...>;

// An asynchronous row whose calls start one after another in arrival order.
template <rows::Text Name, auto Fn, rows::Text... Keys>
using InOrderRow = rows::RowOf<true, Name, Fn, Keys...>;

// The rows' entries: callable for the table, descriptions alone for the type
// generator.
template <class Table, bool Callable>
consteval auto table_entries() {
  return rows::entries<Callable>(static_cast<Table*>(nullptr));
}

// A synchronous row whose work can take long (see CommandEntry::blocking).
template <rows::Text Name, auto Fn, rows::Text... Keys>
using BlockingRow = rows::BlockingRowOf<Name, Fn, Keys...>;

}  // namespace lib
