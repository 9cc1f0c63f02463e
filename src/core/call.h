// One command invocation as a command routine sees it: the arguments, the
// injected application handle and states, and (for raw commands) the payload
// bytes with their headers.
#pragma once

#include <fmt/format.h>

#include <asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "core/app.h"
#include "core/decode.h"
#include "core/json.h"
#include "core/json_parse.h"
#include "core/json_text.h"
#include "core/result.h"
#include "core/states.h"

namespace core {

using Bytes = std::vector<std::uint8_t>;
using Headers = std::map<std::string, std::string>;  // names in lower case
using Payload = std::variant<Json, Bytes>;

// Answers the interface's pending call, exactly once, from any thread.
using Responder = std::function<void(Result<Json>)>;

// A command's answer added to its envelope: "ok", then "result", or "error"
// and its "code".
inline void put_answer(Json& envelope, Result<Json>&& r) {
  envelope["ok"] = r.ok();
  if (r.ok()) {
    envelope["result"] = std::move(*r);
  } else {
    envelope["error"] = r.error();
    envelope["code"] = code_name(r.code());
  }
}

// The answer to a name that no command or plug-in command has, wherever it is
// found missing: a page and a native side that disagree on the table.
inline Error unknown_command(std::string_view name) { return fail(Code::not_found, "Command {} not found", name); }

struct Invocation {
  std::string name;
  Payload payload = Json::object();
  Headers headers;
  Responder respond;
  // Argument key -> why it cannot be read: a key given twice in its value, with
  // the way to it ("element 0: duplicate field `name`"), as the entry point read
  // the text.
  std::map<std::string, std::string> repeated = {};
  // The window whose page sent it ("main"); empty outside the shell.
  std::string window = {};
  // Where the answer may go in parts while it is made (the window's bridge
  // only; core/json_text.h); none: the caller takes answers whole.
  std::shared_ptr<AnswerParts> parts = {};
};

// Notes in `inv` the repeated keys of a parsed envelope that stand inside its
// argument object `args`. Answers the first key the envelope itself repeats.
inline std::optional<std::string> note_repeated_args(Invocation& inv, const std::vector<RepeatedKey>& repeated,
                                                     const std::string& args = "args") {
  std::optional<std::string> envelope;
  for (const auto& r : repeated) {
    if (r.path.empty()) {
      if (!envelope) envelope = r.key;
      continue;
    }
    const auto* top = std::get_if<std::string>(&r.path[0]);
    if (!top || *top != args) continue;
    if (r.path.size() == 1) {
      inv.repeated.emplace(r.key, fmt::format("duplicate field `{}`", r.key));
      continue;
    }
    const auto* arg = std::get_if<std::string>(&r.path[1]);
    if (!arg) continue;
    std::string where;
    for (std::size_t i = 2; i < r.path.size(); ++i) {
      if (const auto* k = std::get_if<std::string>(&r.path[i]))
        where += fmt::format("field `{}`: ", *k);
      else
        where += fmt::format("element {}: ", std::get<std::size_t>(r.path[i]));
    }
    inv.repeated.emplace(*arg, where + fmt::format("duplicate field `{}`", r.key));
  }
  return envelope;
}

// A required argument of type T under `key`; Opt<T> for an optional one.
template <class T>
struct Arg {
  using type = T;
  const char* key;
};
template <class T>
struct Opt {
  using type = std::optional<T>;
  const char* key;
};

class Call {
 public:
  Call(Invocation inv, App& app, const States& states) : inv_(std::move(inv)), app_(&app), states_(&states) {}

  const std::string& name() const { return inv_.name; }
  const std::string& window() const { return inv_.window; }
  App& app() { return *app_; }
  const Payload& payload() const { return inv_.payload; }
  const Headers& headers() const { return inv_.headers; }
  bool is_raw() const { return std::holds_alternative<Bytes>(inv_.payload); }
  // The answer comes in parts at its member `key`, an array (core::AnswerParts):
  // where they go, or null when the caller takes it whole.
  AnswerParts* answer_in_parts(std::string key) const {
    if (inv_.parts) inv_.parts->declare(std::move(key));
    return inv_.parts.get();
  }
  Bytes take_bytes() {
    if (auto* b = std::get_if<Bytes>(&inv_.payload)) return std::move(*b);
    return {};
  }

  template <class T>
  std::shared_ptr<T> state() const {
    return states_->get<T>();
  }

  // One argument, decoded strictly. An optional argument absent or null is "not given".
  template <class T>
  Result<T> arg(const char* key) const {
    return get<T>(key, false);
  }
  template <class T>
  Result<std::optional<T>> opt(const char* key) const {
    return get<std::optional<T>>(key, true);
  }

  // All arguments in parameter order; the first that cannot be obtained is the failure.
  template <class... P>
  Result<std::tuple<typename P::type...>> args(P... params) const {
    std::optional<Error> first;
    auto one = [&](auto param) -> typename decltype(param)::type {
      using V = typename decltype(param)::type;
      if (first) return V{};
      constexpr bool optional = detail::is_instance<V, std::optional>::value;
      auto r = get<V>(param.key, optional);
      if (!r) {
        first = std::move(r).take_error();
        return V{};
      }
      return std::move(*r);
    };
    std::tuple<typename P::type...> out{one(params)...};
    if (first) return std::move(*first);
    return out;
  }

 private:
  template <class V>
  Result<V> get(const char* key, bool optional) const {
    if (is_raw())
      return fail(Code::invalid_argument,
                  "invalid args `{}` for command `{}`: expected a JSON argument object, got raw bytes", key, inv_.name);
    const Json& obj = std::get<Json>(inv_.payload);
    const Json* v = nullptr;
    if (obj.is_object()) {
      auto it = obj.find(key);
      if (it != obj.end()) v = &*it;
    }
    if (auto r = inv_.repeated.find(key); v && r != inv_.repeated.end())
      return fail(Code::invalid_argument, "invalid args `{}` for command `{}`: {}", key, inv_.name, r->second);
    if (!v || (v->is_null() && optional)) {
      if (optional) return V{};
      return fail(Code::invalid_argument, "invalid args `{}` for command `{}`: command {} missing required key {}", key,
                  inv_.name, inv_.name, key);
    }
    auto r = Decoder<V>::decode(*v);
    if (!r) return fail(Code::invalid_argument, "invalid args `{}` for command `{}`: {}", key, inv_.name, r.error());
    return r;
  }

  Invocation inv_;
  App* app_;
  const States* states_;
};

// The two shapes of command routine.
using SyncCommand = Result<Json> (*)(Call&);
using AsyncCommand = asio::awaitable<Result<Json>> (*)(Call&);

// Serialises a typed result.
template <class T>
Result<Json> to_result(Result<T> r) {
  if (!r) return std::move(r).take_error();
  if constexpr (std::is_same_v<T, Json>)
    return std::move(*r);
  else
    return Json(std::move(*r));
}
inline Result<Json> to_result(Result<void> r) {
  if (!r) return std::move(r).take_error();
  return Json(nullptr);
}

// JSON built in the shape of T, as a command's declared answer.
template <class T>
Result<As<T>> as(Result<Json> r) {
  if (!r) return std::move(r).take_error();
  return As<T>(std::move(*r));
}

// The answer of a command whose subsystem is not built yet.
inline Error not_built(const std::string& name) { return fail("{} komutu bu sürümde henüz kullanılamıyor", name); }

}  // namespace core
