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

#include "core/describe.h"
