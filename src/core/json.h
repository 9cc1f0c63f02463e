// JSON for records and free values. `Json` keeps object keys in insertion order,
// so records serialise their keys in declared order.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>

namespace core {
using Json = nlohmann::ordered_json;
}  // namespace core

// std::optional<T> <-> null / value, for records whose fields may be null.
namespace nlohmann {
template <class T>
struct adl_serializer<std::optional<T>> {
  template <class J>
  static void to_json(J& j, const std::optional<T>& v) {
    if (v)
      j = *v;
    else
      j = nullptr;
  }
  template <class J>
  static void from_json(const J& j, std::optional<T>& v) {
    if (j.is_null())
      v.reset();
    else
      v = j.template get<T>();
  }
};
}  // namespace nlohmann

// Record (de)serialisers with the keys in declaration order, for Json and
// nlohmann::json alike, and the record's description (core/describe.h). Reading is strict: a missing key or a wrong
// type throws (the decoders turn it into a text). The _DEFAULTS form keeps the default of an absent key.
#define QUORIN_JSON_TEMPLATE_    \
  template <class BasicJsonType, \
            nlohmann::detail::enable_if_t<nlohmann::detail::is_basic_json<BasicJsonType>::value, int> = 0>

#define QUORIN_DESCRIBE_FIELD_(v1) \
  quorin_list_.push_back(::core::field_description<decltype(quorin_record_::v1)>(#v1, quorin_optional_));
#define QUORIN_JSON_DESCRIBE_(Type, optional, ...)                                 \
  [[maybe_unused]] inline ::core::Json quorin_describe(const Type*) {              \
    using quorin_record_ = Type;                                                   \
    constexpr bool quorin_optional_ = optional;                                    \
    ::core::Json quorin_list_ = ::core::Json::array();                             \
    NLOHMANN_JSON_EXPAND(NLOHMANN_JSON_PASTE(QUORIN_DESCRIBE_FIELD_, __VA_ARGS__)) \
    return ::core::record_description(#Type, std::move(quorin_list_));             \
  }

#define QUORIN_JSON_RECORD(Type, ...)                                                                             \
  QUORIN_JSON_DESCRIBE_(Type, false, __VA_ARGS__)                                                                 \
  QUORIN_JSON_TEMPLATE_ inline void to_json(BasicJsonType& nlohmann_json_j, const Type& nlohmann_json_t){         \
      NLOHMANN_JSON_EXPAND(NLOHMANN_JSON_PASTE(NLOHMANN_JSON_TO, __VA_ARGS__))} QUORIN_JSON_TEMPLATE_ inline void \
  from_json(const BasicJsonType& nlohmann_json_j, Type& nlohmann_json_t) {                                        \
    NLOHMANN_JSON_EXPAND(NLOHMANN_JSON_PASTE(NLOHMANN_JSON_FROM, __VA_ARGS__))                                    \
  }

#define QUORIN_JSON_RECORD_DEFAULTS(Type, ...)                                                                    \
  QUORIN_JSON_DESCRIBE_(Type, true, __VA_ARGS__)                                                                  \
  QUORIN_JSON_TEMPLATE_ inline void to_json(BasicJsonType& nlohmann_json_j, const Type& nlohmann_json_t){         \
      NLOHMANN_JSON_EXPAND(NLOHMANN_JSON_PASTE(NLOHMANN_JSON_TO, __VA_ARGS__))} QUORIN_JSON_TEMPLATE_ inline void \
  from_json(const BasicJsonType& nlohmann_json_j, Type& nlohmann_json_t) {                                        \
    const Type nlohmann_json_default_obj{};                                                                       \
    NLOHMANN_JSON_EXPAND(NLOHMANN_JSON_PASTE(NLOHMANN_JSON_FROM_WITH_DEFAULT, __VA_ARGS__))                       \
  }

#include "core/describe.h"
