// Strict JSON reading for stored and received records: duplicate keys
// rejected, unknown keys skipped, every required key present, every value of
// its type.
#pragma once

#include <fmt/format.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/decode.h"
#include "core/json.h"
#include "core/result.h"

namespace core {

// Parses one JSON document; a key repeated in any object is "duplicate field `k`".
// Only JSON white space may precede it (a byte-order mark is refused).
core::Result<core::Json> parse_strict(std::string_view text);

// Reads one record from an object (or, when allowed, from an array of its
// values in key order). The first problem met is kept; finish() reports it.
class RecordReader {
 public:
  RecordReader(const core::Json& j, std::string_view record, bool allow_array = false);

  // Required key.
  template <class T>
  void req(const char* key, T& out) {
    read(key, out, Need::required);
  }
  // Optional key: absent or null is none.
  template <class T>
  void opt(const char* key, std::optional<T>& out) {
    read(key, out, Need::optional);
  }
  // Key with a default: absent keeps `out`; null is refused. In the array form
  // trailing values of this kind, and optional ones, may be left out.
  template <class T>
  void def(const char* key, T& out) {
    read(key, out, Need::defaulted);
  }
  core::Result<void> finish();

 private:
  enum class Need { required, optional, defaulted };

  const core::Json* next(const char* key, Need need);

  template <class T>
  void read(const char* key, T& out, Need need) {
    if (err_) return;
    const core::Json* v = next(key, need);
    if (!v) return;
    auto r = core::Decoder<T>::decode(*v);
    if (!r)
      err_ = core::fail("{}", r.error());
    else
      out = std::move(*r);
  }

  const core::Json& j_;
  std::string record_;
  bool array_ = false;
  std::size_t pos_ = 0;
  std::size_t fields_ = 0;
  std::optional<core::Error> err_;
};

// Every element of the array `j`, each read by `one` (a Result<T> of a
// JSON value); the first refusal is the answer.
template <class T, class F>
core::Result<std::vector<T>> read_each(const core::Json& j, F one) {
  if (!j.is_array()) return core::fail("invalid type: {}, expected a sequence", core::detail::kind_of(j));
  std::vector<T> out;
  out.reserve(j.size());
  for (const auto& e : j) {
    auto r = one(e);
    if (!r) return std::move(r).take_error();
    out.push_back(std::move(*r));
  }
  return out;
}

}  // namespace core
