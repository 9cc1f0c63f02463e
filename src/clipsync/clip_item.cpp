/*
 * Turns JSON into a ClipItem and back. parse_clip_item parses the bytes while watching for
 * repeated keys, then hands the value to read_clip_item, which accepts an object or an array. Both
 * forms end in set_field, which picks the field by its position in the field list; index_of gives
 * that position for a key. The case numbers, the slot table and the required positions 0, 1 and 3
 * therefore all depend on the order of that list.
 */
#include "clipsync/clip_item.h"

#include <fmt/format.h>

#include <set>

namespace clipsync {

namespace {

using core::Json;

// The keys in field order: set_field's positions.
static_assert(std::tuple_size_v<decltype(core::fields_of<ClipItem>().list)> == 12);
const std::vector<std::string>& keys() {
  static const std::vector<std::string> k = core::keys_of<ClipItem>();
  return k;
}
constexpr const char* kStruct = "struct ClipItem";

// The reader's description of an unexpected value.
std::string unexpected(const Json& v) {
  // A string is dumped with its quotes and escapes, so x reads: string "x". Arrays and objects are
  // named only by their shape, without their content.
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", v.dump());
    case Json::value_t::number_float: return fmt::format("floating point `{}`", v.dump());
    case Json::value_t::string: return fmt::format("string {}", v.dump());
    case Json::value_t::array: return "sequence";
    default: return "map";
  }
}

core::Error type_error(const Json& v, const char* expected) {
  return core::fail("invalid type: {}, expected {}", unexpected(v), expected);
}

core::Result<std::int64_t> read_i64(const Json& v) {
  // is_number_integer is also true for unsigned values, hence the second test. The parser stores a
  // non-negative number such as 5 as unsigned, so it takes the branch below, where
  // 9223372036854775808 is refused as one past the i64 range.
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(INT64_MAX)) return core::fail("invalid value: integer `{}`, expected i64", u);
    return static_cast<std::int64_t>(u);
  }
  return type_error(v, "i64");
}

core::Result<std::optional<std::string>> read_opt_text(const Json& v) {
  if (v.is_null()) return std::optional<std::string>{};
  if (!v.is_string()) return type_error(v, "a string");
  return std::optional<std::string>(v.get<std::string>());
}

// Sets field `i` of `item` from `v`.
core::Result<void> set_field(ClipItem& item, int i, const Json& v) {
  // Positions 0, 1 and 3 are required and refuse null. The others accept it, which leaves the
  // field empty on a fresh item.
  switch (i) {
    case 0: {
      auto r = read_i64(v);
      QTRY(r);
      item.id = *r;
      return {};
    }
    case 1: {
      auto r = read_i64(v);
      QTRY(r);
      item.deviceId = *r;
      return {};
    }
    case 3:
      if (!v.is_string()) return type_error(v, "a string");
      item.kind = v.get<std::string>();
      return {};
    case 6: {
      if (v.is_null()) return {};
      auto r = read_i64(v);
      QTRY(r);
      item.size = *r;
      return {};
    }
    case 10:
      if (v.is_null()) return {};
      if (!v.is_boolean()) return type_error(v, "a boolean");
      item.textTruncated = v.get<bool>();
      return {};
    case 11: {
      if (v.is_null()) return {};
      if (!v.is_array()) return type_error(v, "a sequence");
      // Collected aside, so that blocks is set only once every element has proved to be a string.
      std::vector<std::string> out;
      for (const auto& b : v) {
        if (!b.is_string()) return type_error(b, "a string");
        out.push_back(b.get<std::string>());
      }
      item.blocks = std::move(out);
      return {};
    }
    default: {
      auto r = read_opt_text(v);
      QTRY(r);
      // Only positions 2, 4, 5, 7, 8 and 9 get here. The null slots belong to the cases above, so
      // a new field needs a case or a slot of its own before its position can be used.
      std::optional<std::string>* slots[12] = {nullptr,        nullptr, &item.deviceName, nullptr,         &item.mime,
                                               &item.fileName, nullptr, &item.hash,       &item.createdAt, &item.text};
      *slots[i] = std::move(*r);
      return {};
    }
  }
}

int index_of(const std::string& key) {
  for (int i = 0; i < 12; ++i)
    if (key == keys()[i]) return i;
  return -1;
}

}  // namespace

core::Result<ClipItem> read_clip_item(const Json& j) {
  ClipItem item;
  if (j.is_object()) {
    bool seen[12] = {};
    for (auto it = j.begin(); it != j.end(); ++it) {
      int i = index_of(it.key());
      if (i < 0) continue;
      // Marks that the key is present, whatever its value: a null id fails as an invalid type, not
      // as a missing field.
      seen[i] = true;
      QTRY(set_field(item, i, it.value()));
    }
    for (int req : {0, 1, 3})
      if (!seen[req]) return core::fail("missing field `{}`", keys()[req]);
    return item;
  }
  if (j.is_array()) {
    if (j.size() > 12) return core::fail("invalid length {}, expected {} with 12 elements", j.size(), kStruct);
    // Lengths are tested before any element is read. The number reported is the first required
    // position that is absent, not the array's size: two elements give "invalid length 3". Four
    // are enough, and the fields after them stay empty.
    for (int req : {0, 1, 3})
      if (j.size() <= static_cast<std::size_t>(req))
        return core::fail("invalid length {}, expected {} with 12 elements", req, kStruct);
    for (std::size_t i = 0; i < j.size(); ++i) QTRY(set_field(item, static_cast<int>(i), j[i]));
    return item;
  }
  return type_error(j, kStruct);
}

core::Result<ClipItem> parse_clip_item(std::string_view bytes) {
  // Repeated keys of the item itself are lost once parsed, so the parser reports them.
  std::optional<std::string> duplicate;
  std::set<std::string> keys;
  // Depth 1 limits the check to keys of the outermost object. A repeated unknown key is let
  // through, since the reader skips it anyway, and only the first repeated known key is kept for
  // the message. Returning true keeps each parsed value.
  auto cb = [&](int depth, Json::parse_event_t ev, Json& parsed) {
    if (ev == Json::parse_event_t::key && depth == 1 && !duplicate) {
      auto k = parsed.get<std::string>();
      if (!keys.insert(k).second && index_of(k) >= 0) duplicate = k;
    }
    return true;
  };
  Json j;
  try {
    j = Json::parse(bytes.begin(), bytes.end(), cb);
  } catch (const nlohmann::json::parse_error& e) {
    return core::fail("{}", e.what());
  }
  // Comes after the parse, so a syntax error wins, and before the reading, so a repeated key is
  // reported ahead of a missing or mistyped field.
  if (duplicate) return core::fail("duplicate field `{}`", *duplicate);
  return read_clip_item(j);
}

Json to_json(const ClipItem& c) { return core::write_fields(c); }

std::string write_clip_item(const ClipItem& item) {
  // The replace handler turns invalid UTF-8 into U+FFFD, where the default would throw.
  return to_json(item).dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace clipsync
