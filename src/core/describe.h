// The shape of a C++ value's JSON as the interface's type generator reads it:
// "string", "integer", "number", "boolean", "null", "any", {"array": T},
// {"map": T}, {"nullable": T}, {"tuple": [T, ...]} and, for a record,
// {"record": NAME, "fields": [{"name": KEY, "type": T}, ...]}, a field the
// record's reader may go without marked "optional": true. The same description
// serves a command's arguments and its answer.
//
// A record is described by its field list (core/record.h), or describes itself
// with a function found by argument-dependent lookup,
//   core::Json quorin_describe(const Rec*);
// which QUORIN_JSON_RECORD writes; a record with a hand-written form writes its
// own beside it (core::record_description). A type without either does not
// compile as a command's answer or argument.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/json.h"

namespace core {

struct JsonObject;

// A command answer built as JSON (for speed, or passed on from a peer) that has
// the shape of T; `As<Json>` is free JSON.
template <class T>
struct As {
  Json value;
  As(Json v) : value(std::move(v)) {}  // NOLINT(google-explicit-constructor): routines answer JSON as it is
};

namespace describe_detail {
template <class T, template <class...> class Tmpl>
struct is_instance : std::false_type {};
template <template <class...> class Tmpl, class... A>
struct is_instance<Tmpl<A...>, Tmpl> : std::true_type {};

template <class T>
struct is_as : std::false_type {};
template <class T>
struct is_as<As<T>> : std::true_type {
  using shape = T;
};

template <class T>
concept self_described = requires(const T* p) {
  { quorin_describe(p) } -> std::same_as<Json>;
};
}  // namespace describe_detail

// A record with a field list (core/record.h, which describes it).
template <class T>
concept field_listed = requires(const T* p) {
  quorin_fields(p);
};
template <class R>
Json describe_fields();

template <class T>
Json describe();

namespace describe_detail {
template <class... T>
Json tuple_of() {
  Json out = Json::array();
  (out.push_back(describe<T>()), ...);
  return out;
}
}  // namespace describe_detail

template <class T>
Json describe() {
  using describe_detail::is_instance;
  if constexpr (std::is_same_v<T, void> || std::is_same_v<T, std::nullptr_t>)
    return "null";
  else if constexpr (std::is_same_v<T, std::string>)
    return "string";
  else if constexpr (std::is_same_v<T, bool>)
    return "boolean";
  else if constexpr (std::is_integral_v<T>)
    return "integer";
  else if constexpr (std::is_floating_point_v<T>)
    return "number";
  else if constexpr (std::is_same_v<T, Json>)
    return "any";
  else if constexpr (std::is_same_v<T, JsonObject>)
    return "object";
  else if constexpr (describe_detail::is_as<T>::value)
    return describe<typename describe_detail::is_as<T>::shape>();
  else if constexpr (is_instance<T, std::vector>::value)
    return Json{{"array", describe<typename T::value_type>()}};
  else if constexpr (is_instance<T, std::map>::value)
    return Json{{"map", describe<typename T::mapped_type>()}};
  else if constexpr (is_instance<T, std::optional>::value)
    return Json{{"nullable", describe<typename T::value_type>()}};
  else if constexpr (is_instance<T, std::pair>::value)
    return Json{{"tuple", describe_detail::tuple_of<typename T::first_type, typename T::second_type>()}};
  else if constexpr (field_listed<T>)
    return describe_fields<T>();
  else if constexpr (describe_detail::self_described<T>)
    return quorin_describe(static_cast<const T*>(nullptr));
  else
    static_assert(sizeof(T) == 0, "no JSON description for this type: give it quorin_describe");
}

// A record's description from its name and fields in key order.
inline Json record_description(const char* name, Json fields) {
  return Json{{"record", name}, {"fields", std::move(fields)}};
}
template <class F>
Json field_description(const char* key, bool optional = false) {
  Json f{{"name", key}, {"type", describe<F>()}};
  if (optional) f["optional"] = true;
  return f;
}
// A field of a hand-written record description: its key and the member written there.
template <class R, class F>
Json key(const char* key, F R::*) {
  return field_description<F>(key);
}

}  // namespace core
