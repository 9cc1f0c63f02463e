// A record's one field list, from which its JSON writer, its strict reader and
// its description for the page's types (core/describe.h) all follow, so the
// three cannot disagree. Declared beside the struct and found by
// argument-dependent lookup:
//
//   struct RootCfg { std::string localPath; bool enabled = false; };
//   constexpr auto quorin_fields(const RootCfg*) {
//     return core::fields("RootCfg", core::req("localPath", &RootCfg::localPath),
//                         core::req("enabled", &RootCfg::enabled));
//   }
//
// The keys are written in list order. The reader is RecordReader's: keys in
// any order, unknown keys skipped, a repeated key refused by the parser, and
// the array form (values in list order) accepted.
#pragma once

#include <fmt/format.h>

#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "core/describe.h"
#include "core/json.h"
#include "core/json_read.h"
#include "core/result.h"

namespace core {

// How the reader takes a key: it must be there; absent or null is none; or
// absent keeps the value the reading started from.
enum class Need { required, optional, defaulted };

template <class R, class F>
struct Field {
  using type = F;
  const char* key;
  F R::*member;
  Need need;
};

template <class R, class F>
constexpr Field<R, F> req(const char* key, F R::*member) {
  return {key, member, Need::required};
}
template <class R, class F>
constexpr Field<R, std::optional<F>> opt(const char* key, std::optional<F> R::*member) {
  return {key, member, Need::optional};
}
template <class R, class F>
constexpr Field<R, F> def(const char* key, F R::*member) {
  return {key, member, Need::defaulted};
}

// `name` is the record's name on the page; the reader's messages call it
// "struct NAME".
template <class R, class... F>
struct Fields {
  const char* name;
  std::tuple<Field<R, F>...> list;
};
template <class R, class... F>
constexpr Fields<R, F...> fields(const char* name, Field<R, F>... f) {
  return {name, {f...}};
}

template <class R>
constexpr auto fields_of() {
  return quorin_fields(static_cast<const R*>(nullptr));
}

// The keys in list order with their need, for the hand-written readers and
// writers of records whose form the list alone cannot give.
struct KeyNeed {
  std::string key;
  Need need;
};
template <class R>
std::vector<KeyNeed> key_needs() {
  std::vector<KeyNeed> out;
  std::apply([&](const auto&... f) { (out.push_back({f.key, f.need}), ...); }, fields_of<R>().list);
  return out;
}
template <class R>
std::vector<std::string> keys_of() {
  std::vector<std::string> out;
  for (auto& k : key_needs<R>()) out.push_back(std::move(k.key));
  return out;
}

template <class R>
Json describe_fields() {
  Json out = Json::array();
  std::apply(
      [&](const auto&... f) {
        (out.push_back(field_description<typename std::decay_t<decltype(f)>::type>(f.key, f.need != Need::required)),
         ...);
      },
      fields_of<R>().list);
  return record_description(fields_of<R>().name, std::move(out));
}

template <class R>
Json write_fields(const R& r);

namespace record_detail {
// A 32-bit float in its shortest form that reads back the same.
inline Json float_json(float f) {
  std::string t = fmt::format("{}", f);
  if (t.find_first_of(".eEn") == std::string::npos) t += ".0";
  return Json::parse(t, nullptr, false);
}

template <class T>
Json value_json(const T& v) {
  if constexpr (field_listed<T>)
    return write_fields(v);
  else if constexpr (describe_detail::is_instance<T, std::optional>::value)
    return v ? value_json(*v) : Json(nullptr);
  else if constexpr (describe_detail::is_instance<T, std::vector>::value) {
    Json a = Json::array();
    for (const auto& e : v) a.push_back(value_json(e));
    return a;
  } else if constexpr (std::is_same_v<T, float>)
    return float_json(v);
  else
    return Json(v);
}
}  // namespace record_detail

// Every key of the list, in its order; none is null but a null optional.
template <class R>
Json write_fields(const R& r) {
  Json j = Json::object();
  std::apply([&](const auto&... f) { ((j[f.key] = record_detail::value_json(r.*(f.member))), ...); },
             fields_of<R>().list);
  return j;
}

// Reads `j` over `start` (which gives the defaulted keys their value).
template <class R>
Result<R> read_fields(const Json& j, R start = {}) {
  constexpr auto list = fields_of<R>();
  RecordReader in(j, fmt::format("struct {}", list.name), true);
  std::apply(
      [&](const auto&... f) {
        auto one = [&](const auto& field) {
          switch (field.need) {
            case Need::required: in.req(field.key, start.*(field.member)); break;
            case Need::optional:
              if constexpr (describe_detail::is_instance<typename std::decay_t<decltype(field)>::type,
                                                         std::optional>::value)
                in.opt(field.key, start.*(field.member));
              break;
            case Need::defaulted: in.def(field.key, start.*(field.member)); break;
          }
        };
        (one(f), ...);
      },
      list.list);
  QTRY(in.finish());
  return start;
}

// Command arguments of a listed record go through its reader.
template <class T>
struct Decoder<T, std::enable_if_t<field_listed<T>>> {
  static Result<T> decode(const Json& j) { return read_fields<T>(j); }
};

}  // namespace core

// A listed record becomes JSON as its writer writes it wherever a value does
// (answers, events, nested values). There is no reading back this way: the
// library's lax conversions would take 70000 for a port as 4464; records are
// read by read_fields alone.
namespace nlohmann {
template <core::field_listed T>
struct adl_serializer<T, void> {
  static void to_json(core::Json& j, const T& v) { j = core::write_fields(v); }
};
}  // namespace nlohmann
