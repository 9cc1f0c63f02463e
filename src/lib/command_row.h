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

#include "core/row.h"
#include "lib/command_table.h"

namespace lib::rows {

using core::row::arg_type;
using core::row::is_optional;
using core::row::Text;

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

using core::row::Awaited;
using core::row::ResultOf;
using core::row::to_answer;

inline asio::awaitable<core::Result<core::Json>> refused(core::Error e) { co_return std::move(e); }
template <class T>
asio::awaitable<core::Result<core::Json>> answer_of(asio::awaitable<core::Result<T>> a) {
  co_return to_answer(co_await std::move(a));
}

using core::row::decode;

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
                    &arg_type<std::tuple_element_t<I, Params>>}...};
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
