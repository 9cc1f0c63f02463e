// The entry points of the plug-in rows (plugin_row.h) and the plug-in that
// answers its rows' commands. Only the plug-ins' own code includes this.
#pragma once

#include <glib.h>

#include "shell/plugin_row.h"
#include "shell/plugins/plugin_base.h"

namespace shell {

// The application a plug-in call came from.
inline Application& app_of(core::Call& c) { return static_cast<Application&>(c.app()); }

namespace rows {

// One argument of a raw call, from its header (ByteArray: the payload).
template <class P>
core::Result<P> header_arg(core::Call& c, const char* key) {
  // The key plays no part here: the bytes come from the call's payload, so no header is looked up
  // and this branch cannot report one missing.
  if constexpr (std::is_same_v<P, ByteArray>) {
    core::Bytes b = c.take_bytes();
    return ByteArray{std::string(b.begin(), b.end())};
  } else {
    auto it = c.headers().find(key);
    if (it == c.headers().end()) {
      if constexpr (core::row::is_optional<P>::value) return P{};
      return core::fail(core::Code::invalid_argument, "invalid args `{}` for command `{}`: missing header {}", key,
                        c.name(), key);
    }
    core::Json value;
    // Strings travel percent-encoded and unquoted, the other types as JSON: `a%20b` becomes the
    // string `a b`, and `42` stays text for a string argument but becomes a number for a numeric
    // one. A broken escape, or an escaped NUL, makes GLib return null.
    if constexpr (std::is_same_v<P, std::string> || std::is_same_v<P, std::optional<std::string>>) {
      char* s = g_uri_unescape_string(it->second.c_str(), nullptr);
      if (!s)
        return core::fail(core::Code::invalid_argument, "invalid args `{}` for command `{}`: not percent-encoded", key,
                          c.name());
      value = std::string(s);
      g_free(s);
    } else {
      value = core::Json::parse(it->second, nullptr, false);
      if (value.is_discarded())
        return core::fail(core::Code::invalid_argument, "invalid args `{}` for command `{}`: not JSON", key, c.name());
    }
    auto r = core::Decoder<P>::decode(value);
    if (!r)
      return core::fail(core::Code::invalid_argument, "invalid args `{}` for command `{}`: {}", key, c.name(),
                        r.error());
    return r;
  }
}

template <class P>
struct Decoded;
template <class... P>
struct Decoded<std::tuple<P...>> {
  template <Text... Keys>
  static core::Result<std::tuple<P...>> from_headers(core::Call& c) {
    std::optional<core::Error> first;
    // After the first failure the remaining arguments are not read, only default-made to fill the
    // tuple, so each type here has to be default-constructible.
    auto one = [&]<class V>(const char* key) -> V {
      if (first) return V{};
      auto r = header_arg<V>(c, key);
      if (!r) {
        first = std::move(r).take_error();
        return V{};
      }
      return std::move(*r);
    };
    // The braces matter: they evaluate the pack from left to right, so the error reported is that
    // of the first bad argument in key order.
    std::tuple<P...> out{one.template operator()<P>(Keys.text)...};
    if (first) return std::move(*first);
    return out;
  }
};

// A command without arguments reads none, whatever the call carries.
template <class Params, Text... Keys>
core::Result<Params> read_args(core::Call& c) {
  if constexpr (sizeof...(Keys) == 0)
    return Params{};
  else if (c.is_raw())
    return Decoded<Params>::template from_headers<Keys...>(c);
  else
    return core::row::decode<Params, Keys...>(c);
}

// Calls the routine with its plug-in, if it takes one, and the call.
template <auto Fn, class... A>
decltype(auto) call_routine(Plugin& self, core::Call& c, A&&... a) {
  using Self = typename Signature<decltype(Fn)>::Self;
  if constexpr (std::is_void_v<Self>)
    return Fn(c, std::forward<A>(a)...);
  else
    return Fn(dynamic_cast<Self&>(self), c, std::forward<A>(a)...);
}

// Decodes, calls and encodes in one go; a decoding error or a std::exception thrown on the way
// becomes the error answer, so neither escapes to the caller.
template <auto Fn, Text... Keys>
core::Result<core::Json> answer(Plugin& self, core::Call& c) {
  try {
    auto a = read_args<typename Signature<decltype(Fn)>::Params, Keys...>(c);
    if (!a) return std::move(a).take_error();
    return std::apply([&](auto&... v) { return core::row::to_answer(call_routine<Fn>(self, c, std::move(v)...)); }, *a);
  } catch (const std::exception& e) {
    return core::fail("{}", e.what());
  }
}

// With Run::main the answer is given before this returns. With Run::background the lambda owns a
// share of the call but holds the plug-in by reference, so the plug-in must outlive the work.
// Otherwise the routine gets the responder itself and may answer after returning; the call is not
// kept for it then, so it has to copy what it needs later, as dialog_open does with the window.
template <Run R, auto Fn, Text... Keys>
void run(Plugin& self, std::shared_ptr<core::Call> call, core::Responder respond) {
  if constexpr (R == Run::main) {
    respond(answer<Fn, Keys...>(self, *call));
  } else if constexpr (R == Run::background) {
    background(
        [&self, call = std::move(call), respond = std::move(respond)] { respond(answer<Fn, Keys...>(self, *call)); });
  } else {
    using S = Signature<decltype(Fn)>;
    auto a = read_args<typename S::Params, Keys...>(*call);
    if (!a) return respond(std::move(a).take_error());
    std::apply(
        [&](auto&... v) { call_routine<Fn>(self, *call, typename S::Later(std::move(respond)), std::move(v)...); }, *a);
  }
}

}  // namespace rows

// A plug-in answering the commands of its rows.
template <class Rows, class Base = Plugin>
class RowPlugin : public Base {
 public:
  std::string_view name() const override { return Rows::name(); }
  bool handle(Application& app, core::Invocation&& inv) override {
    static constexpr auto kEntries = Rows::template entries<true>();
    for (const auto& e : kEntries) {
      if (e.command != inv.name) continue;
      // The responder is taken out before the invocation is moved into the call. With no matching
      // row, nothing is moved and false is returned.
      core::Responder respond = std::move(inv.respond);
      auto call = std::make_shared<core::Call>(std::move(inv), app, app.states());
      e.fn(*this, std::move(call), std::move(respond));
      return true;
    }
    return false;
  }
};

}  // namespace shell
