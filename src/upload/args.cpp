// SendArgs from JSON: an object keyed by field name (unknown keys ignored) or an
// array of up to eight values in declaration order.
#include <array>

#include "core/decode.h"
#include "upload/upload.h"

namespace upload {

namespace {

struct Field {
  const char* key;
  bool required;
};
constexpr std::array<Field, 8> kFields{{{"id", true},
                                        {"url", true},
                                        {"method", false},
                                        {"field", false},
                                        {"fileName", true},
                                        {"mime", false},
                                        {"fields", false},
                                        {"headers", false}}};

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
    if (j.size() > kFields.size())
      return core::fail("invalid length {}, expected struct SendArgs with 8 elements", j.size());
    for (std::size_t i = 0; i < kFields.size(); ++i) {
      if (i >= j.size()) {
        if (kFields[i].required)
          return core::fail("invalid length {}, expected struct SendArgs with 8 elements", j.size());
        continue;
      }
      auto r = set(a, i, j[i]);
      if (!r) return std::move(r).take_error();
    }
    return a;
  }
  if (!j.is_object()) return core::fail("invalid type: {}, expected struct SendArgs", core::detail::kind_of(j));
  for (std::size_t i = 0; i < kFields.size(); ++i) {
    auto it = j.find(kFields[i].key);
    if (it == j.end()) {
      if (kFields[i].required) return core::fail("missing field `{}`", kFields[i].key);
      continue;
    }
    auto r = set(a, i, *it);
    if (!r) return core::fail("field `{}`: {}", kFields[i].key, r.error());
  }
  return a;
}

}  // namespace upload
