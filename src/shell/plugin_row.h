// Rows of the shell's plug-in commands, typed as the command table's rows are
// (core/row.h):
//
//   PluginRows<"store", Cmd<"get", &cmd::store_get, "rid", "key">, ...>
//
// A routine takes the call, or its plug-in and then the call, then one
// parameter per key, by value, and answers Result<T> with T described. A
// routine that answers later takes a Reply<T> after the call and answers
// through it, from any thread, exactly once. Cmd runs on the main thread,
// BackgroundCmd on the blocking pool.
//
// A raw call (bytes with headers) reads its arguments from the headers: a text
// percent-encoded, anything else as JSON; the one ByteArray argument is the
// payload itself.
//
// The type generator reads the rows' descriptions: this header and the
// routines' declarations compile without the shell's code or GTK.
#pragma once

#include <array>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "core/row.h"

namespace shell {

class Plugin;

// Bytes as the page sends them: an array of numbers 0..255 (or a text), or the
// payload of a raw call.
struct ByteArray {
  std::string bytes;
};
inline core::Json quorin_describe(const ByteArray*) { return core::Json{{"array", "integer"}}; }

// A later answer of type T.
template <class T>
class Reply {
 public:
  explicit Reply(core::Responder r) : respond_(std::move(r)) {}
  void operator()(core::Result<T> r) const { respond_(core::row::to_answer(std::move(r))); }

 private:
  core::Responder respond_;
};

namespace rows {

using core::row::Text;

enum class Run { main, background, later };

struct ArgSpec {
  std::string_view key;
  bool optional;
  core::Json (*type)();
};

struct PluginEntry {
  std::string_view plugin;
  std::string_view command;
  std::string_view name;  // "plugin:PLUGIN|COMMAND"
  Run run;
  // Null in the descriptions the type generator reads.
  void (*fn)(Plugin& self, std::shared_ptr<core::Call> call, core::Responder respond) = nullptr;
  std::span<const ArgSpec> args = {};
  core::Json (*result)() = nullptr;
};

template <class T>
struct is_reply : std::false_type {};
template <class T>
struct is_reply<Reply<T>> : std::true_type {
  using answer = T;
};

// The parts of a routine's signature: its plug-in (void for none), the answer,
// and the parameters that are arguments.
template <class R, class S, class... P>
struct Parts {
  using Self = S;
  using Params = std::tuple<P...>;
  static constexpr bool kLater = false;
  using Answer = core::row::ResultOf<R>;
  static_assert((!std::is_reference_v<P> && ...), "plug-in command parameters are taken by value");
};
template <class S, class T, class... P>
struct Parts<void, S, Reply<T>, P...> {
  using Self = S;
  using Params = std::tuple<P...>;
  static constexpr bool kLater = true;
  using Later = Reply<T>;
  using Answer = core::row::ResultOf<core::Result<T>>;
  static_assert((!std::is_reference_v<P> && ...), "plug-in command parameters are taken by value");
};

template <class F>
struct Signature;
template <class R, class... P>
struct Signature<R (*)(core::Call&, P...)> : Parts<R, void, P...> {};
template <class R, class S, class... P>
requires(!std::is_same_v<S, core::Call>) struct Signature<R (*)(S&, core::Call&, P...)> : Parts<R, S, P...> {
};

template <Text Plugin, Text Command>
struct FullName {
  static constexpr std::size_t kSize = 7 + Plugin.size + 1 + Command.size;
  static constexpr std::array<char, kSize> kText = [] {
    std::array<char, kSize> a{};
    std::size_t n = 0;
    for (char ch : std::string_view("plugin:")) a[n++] = ch;
    for (char ch : Plugin.view()) a[n++] = ch;
    a[n++] = '|';
    for (char ch : Command.view()) a[n++] = ch;
    return a;
  }();
  static constexpr std::string_view view() { return {kText.data(), kSize}; }
};

template <class Params, Text... Keys>
struct ArgList {
  template <std::size_t... I>
  static constexpr std::array<ArgSpec, sizeof...(Keys)> make(std::index_sequence<I...>) {
    return {ArgSpec{Keys.view(), core::row::is_optional<std::tuple_element_t<I, Params>>::value,
                    &core::row::arg_type<std::tuple_element_t<I, Params>>}...};
  }
  static constexpr std::array<ArgSpec, sizeof...(Keys)> kSpecs = make(std::make_index_sequence<sizeof...(Keys)>());
};

// The entry point: reads the arguments, runs the routine and answers. Defined
// in plugin_run.h, which only the plug-ins' own code includes.
template <Run R, auto Fn, Text... Keys>
void run(Plugin& self, std::shared_ptr<core::Call> call, core::Responder respond);

template <Text Plugin, bool Background, bool Callable, Text Command, auto Fn, Text... Keys>
consteval PluginEntry make_entry() {
  using S = Signature<decltype(Fn)>;
  static_assert(std::tuple_size_v<typename S::Params> == sizeof...(Keys),
                "a plug-in command row names one key per routine parameter");
  static_assert(!(Background && S::kLater), "a command that answers later does not hold the blocking pool");
  constexpr Run r = S::kLater ? Run::later : Background ? Run::background : Run::main;
  PluginEntry e{Plugin.view(), Command.view(), FullName<Plugin, Command>::view(), r};
  if constexpr (Callable) e.fn = &run<r, Fn, Keys...>;
  e.args = ArgList<typename S::Params, Keys...>::kSpecs;
  e.result = S::Answer::describe;
  return e;
}

template <bool Background, Text Command, auto Fn, Text... Keys>
struct CmdOf {
  template <Text Plugin, bool Callable>
  static consteval PluginEntry entry() {
    return make_entry<Plugin, Background, Callable, Command, Fn, Keys...>();
  }
};

}  // namespace rows

template <rows::Text Command, auto Fn, rows::Text... Keys>
using Cmd = rows::CmdOf<false, Command, Fn, Keys...>;
template <rows::Text Command, auto Fn, rows::Text... Keys>
using BackgroundCmd = rows::CmdOf<true, Command, Fn, Keys...>;

template <rows::Text Plugin, class... C>
struct PluginRows {
  static constexpr std::string_view name() { return Plugin.view(); }
  template <bool Callable>
  static consteval std::array<rows::PluginEntry, sizeof...(C)> entries() {
    return {C::template entry<Plugin, Callable>()...};
  }
};

template <class... R>
struct PluginTable {
  // Every row's description, in table order.
  static consteval auto descriptions() {
    constexpr std::size_t n = (R::template entries<false>().size() + ... + 0);
    std::array<rows::PluginEntry, n> out{};
    std::size_t i = 0;
    (
        [&] {
          for (const auto& e : R::template entries<false>()) out[i++] = e;
        }(),
        ...);
    return out;
  }
};

// The rows as the type generator reads them, in the command table's form.
inline core::Json plugin_table_json(std::span<const rows::PluginEntry> table) {
  core::Json out = core::Json::array();
  for (const auto& e : table) {
    core::Json args = core::Json::array();
    for (const auto& a : e.args) args.push_back({{"name", a.key}, {"type", a.type()}, {"optional", a.optional}});
    out.push_back({{"name", e.name},
                   {"mode", e.run == rows::Run::main ? "sync" : "async"},
                   {"in_order", false},
                   {"args", std::move(args)},
                   {"result", e.result()}});
  }
  return out;
}

}  // namespace shell
