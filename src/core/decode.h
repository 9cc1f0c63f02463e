// Strict decoding of JSON argument values into C++ types. Integers must be JSON
// integers within the type's range (no fractions, no booleans); texts must be
// strings. A failure is a short English reason the caller wraps with the key.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace core {

// A JSON object argument (row values, primary keys): must be an object.
struct JsonObject {
  // Starts as an empty object, not null, so a default-made value is already a map.
  Json value = Json::object();
};

// Declared but not defined: decoding a type without a specialisation fails to compile. The second
// parameter is the slot where enable_if selects whole families of types.
template <class T, class = void>
struct Decoder;

namespace detail {
// Names the JSON kind for error messages. Booleans and numbers are shown with their value; a
// string, array or object is named by kind only, so its content stays out of the message.
inline std::string kind_of(const Json& j) {
  switch (j.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", j.get<bool>());
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", j.dump());
    case Json::value_t::number_float: return fmt::format("floating point `{}`", j.dump());
    case Json::value_t::string: return "string";
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "binary";
  }
}

// Tells whether T is made from the template Tmpl; field() uses it to recognise std::optional.
template <class T, template <class...> class Tmpl>
struct is_instance : std::false_type {};
template <template <class...> class Tmpl, class... A>
struct is_instance<Tmpl<A...>, Tmpl> : std::true_type {};

}  // namespace detail

// Covers the integer types of every width and sign; bool counts as integral in C++ and is left to
// its own decoder.
template <class T>
struct Decoder<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
  static Result<T> decode(const Json& j) {
    constexpr const char* want = std::is_signed_v<T> ? "a signed integer" : "an unsigned integer";
    // Unsigned must be tested first: is_number_integer also holds for unsigned numbers, and
    // reading one above the int64 maximum as int64 would change its value.
    if (j.is_number_unsigned()) {
      auto v = j.get<std::uint64_t>();
      // Compared as 64-bit unsigned, before narrowing: for an int8_t, 200 is over 127 and is
      // refused instead of wrapping to -56.
      if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
        return fail("invalid value: integer `{}`, expected {} of at most {} bits", v, want, sizeof(T) * 8);
      return static_cast<T>(v);
    }
    if (j.is_number_integer()) {
      auto v = j.get<std::int64_t>();
      // For an unsigned T the minimum is 0, so -1 stops at the first test. The `v > 0` guard keeps
      // negatives out of the unsigned comparison: -5 for an int8_t would otherwise become a huge
      // number and be refused.
      if (v < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
          (v > 0 && static_cast<std::uint64_t>(v) > static_cast<std::uint64_t>(std::numeric_limits<T>::max())))
        return fail("invalid value: integer `{}`, expected {} of at most {} bits", v, want, sizeof(T) * 8);
      return static_cast<T>(v);
    }
    return fail("invalid type: {}, expected {}", detail::kind_of(j), want);
  }
};

template <class T>
struct Decoder<T, std::enable_if_t<std::is_floating_point_v<T>>> {
  static Result<T> decode(const Json& j) {
    // Integers pass too: 3 decodes as 3.0.
    if (!j.is_number()) return fail("invalid type: {}, expected a number", detail::kind_of(j));
    return static_cast<T>(j.get<double>());
  }
};

template <>
struct Decoder<bool> {
  static Result<bool> decode(const Json& j) {
    if (!j.is_boolean()) return fail("invalid type: {}, expected a boolean", detail::kind_of(j));
    return j.get<bool>();
  }
};

template <>
struct Decoder<std::string> {
  static Result<std::string> decode(const Json& j) {
    if (!j.is_string()) return fail("invalid type: {}, expected a string", detail::kind_of(j));
    return j.get<std::string>();
  }
};

template <>
struct Decoder<Json> {
  // Takes any JSON, null included, so this decoder cannot fail.
  static Result<Json> decode(const Json& j) { return j; }
};

template <>
struct Decoder<JsonObject> {
  static Result<JsonObject> decode(const Json& j) {
    if (!j.is_object()) return fail("invalid type: {}, expected a map", detail::kind_of(j));
    return JsonObject{j};
  }
};

template <class T>
struct Decoder<std::optional<T>> {
  static Result<std::optional<T>> decode(const Json& j) {
    // Null is the empty value; anything else must satisfy T's own decoder, whose error is passed
    // on unchanged.
    if (j.is_null()) return std::optional<T>{};
    auto r = Decoder<T>::decode(j);
    if (!r) return std::move(r).take_error();
    return std::optional<T>(std::move(*r));
  }
};

template <class T>
struct Decoder<std::vector<T>> {
  static Result<std::vector<T>> decode(const Json& j) {
    if (!j.is_array()) return fail("invalid type: {}, expected a sequence", detail::kind_of(j));
    std::vector<T> out;
    out.reserve(j.size());
    for (std::size_t i = 0; i < j.size(); ++i) {
      auto r = Decoder<T>::decode(j[i]);
      // The first bad element ends the decoding. Each level puts its place in front, so nested
      // errors read as a path: "field `ids`: element 2: invalid type: string, expected a signed
      // integer".
      if (!r) return fail("element {}: {}", i, r.error());
      out.push_back(std::move(*r));
    }
    return out;
  }
};

template <class V>
struct Decoder<std::map<std::string, V>> {
  static Result<std::map<std::string, V>> decode(const Json& j) {
    if (!j.is_object()) return fail("invalid type: {}, expected a map", detail::kind_of(j));
    std::map<std::string, V> out;
    for (auto it = j.begin(); it != j.end(); ++it) {
      auto r = Decoder<V>::decode(it.value());
      // Values share one type V, and the first that does not decode fails the whole map, with its
      // key in the message.
      if (!r) return fail("key `{}`: {}", it.key(), r.error());
      out.emplace(it.key(), std::move(*r));
    }
    return out;
  }
};

// Lets callers name only the target type; the specialisation is chosen at compile time.
template <class T>
Result<T> decode(const Json& j) {
  return Decoder<T>::decode(j);
}

// Reads `key` of a record strictly (for hand-written readers that need range checks).
template <class T>
Result<T> field(const Json& obj, const char* key) {
  auto it = obj.find(key);
  // An absent key is an error unless T is an optional, which then comes back empty, just as for an
  // explicit null; a caller cannot tell the two apart.
  if (it == obj.end()) {
    if constexpr (detail::is_instance<T, std::optional>::value)
      return T{};
    else
      return fail("missing field `{}`", key);
  }
  auto r = Decoder<T>::decode(*it);
  if (!r) return fail("field `{}`: {}", key, r.error());
  return r;
}

}  // namespace core
