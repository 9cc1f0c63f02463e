// SendArgs from JSON: an object keyed by field name (unknown keys ignored) or an
// array of up to eight values in declaration order.
#include <vector>

#include "core/decode.h"
#include "upload/upload.h"

namespace upload {

namespace {

// The field list's keys: set's positions.
const std::vector<core::KeyNeed>& fields_list() {
  // Built once, on first use. The order is that of quorin_fields in upload.h, and the case numbers
  // in set() depend on it.
  static const std::vector<core::KeyNeed> k = core::key_needs<SendArgs>();
  return k;
}

// Decodes to lists of strings first, then checks the lengths: [["a","1"],["b"]] fails with
// "element 1: invalid length 1, expected a tuple of size 2".
core::Result<std::vector<Pair>> pairs(const core::Json& j) {
  auto r = core::decode<std::vector<std::vector<std::string>>>(j);
  if (!r) return std::move(r).take_error();
  std::vector<Pair> out;
  for (std::size_t i = 0; i < r->size(); ++i) {
    auto& p = (*r)[i];
    if (p.size() != 2) return core::fail("element {}: invalid length {}, expected a tuple of size 2", i, p.size());
    out.emplace_back(std::move(p[0]), std::move(p[1]));
  }
  return out;
}

// `index` is a position in the field list, so reordering quorin_fields means renumbering these
// cases.
core::Result<void> set(SendArgs& a, std::size_t index, const core::Json& v) {
  auto text = [&](std::string& dst) -> core::Result<void> {
    auto r = core::decode<std::string>(v);
    if (!r) return std::move(r).take_error();
    dst = std::move(*r);
    return {};
  };
  switch (index) {
    case 0: return text(a.id);
    case 1: return text(a.url);
    case 2: return text(a.method);
    case 3: return text(a.field);
    case 4: return text(a.file_name);
    case 5: {
      auto r = core::decode<std::optional<std::string>>(v);
      if (!r) return std::move(r).take_error();
      a.mime = std::move(*r);
      return {};
    }
    // Positions 6 and 7 share this branch. A field added to the list would end up in headers
    // unless it gets its own case.
    default: {
      auto r = pairs(v);
      if (!r) return std::move(r).take_error();
      (index == 6 ? a.fields : a.headers) = std::move(*r);
      return {};
    }
  }
}

}  // namespace

core::Result<SendArgs> parse_send_args(const core::Json& j) {
  SendArgs a;
  if (j.is_array()) {
    if (j.size() > fields_list().size())
      return core::fail("invalid length {}, expected struct SendArgs with 8 elements", j.size());
    for (std::size_t i = 0; i < fields_list().size(); ++i) {
      // A short array is accepted if the elements it lacks are not required. file_name, at
      // position 4, is the last required one, so five elements are enough and four fail.
      if (i >= j.size()) {
        if (fields_list()[i].need == core::Need::required)
          return core::fail("invalid length {}, expected struct SendArgs with 8 elements", j.size());
        continue;
      }
      auto r = set(a, i, j[i]);
      if (!r) return std::move(r).take_error();
    }
    return a;
  }
  if (!j.is_object()) return core::fail("invalid type: {}, expected struct SendArgs", core::detail::kind_of(j));
  for (std::size_t i = 0; i < fields_list().size(); ++i) {
    auto it = j.find(fields_list()[i].key);
    if (it == j.end()) {
      if (fields_list()[i].need == core::Need::required) return core::fail("missing field `{}`", fields_list()[i].key);
      continue;
    }
    auto r = set(a, i, *it);
    // The key is put before the reason here; the array form above returns the bare reason.
    if (!r) return core::fail("field `{}`: {}", fields_list()[i].key, r.error());
  }
  return a;
}

}  // namespace upload
