/*
 * Refuses JSON with repeated keys and reads records field by field. RecordReader hands each
 * field's value to its decoder and stops at the first error, which finish() returns, so a caller
 * reads the fields first and calls finish() last.
 */
#include "core/json_read.h"

#include <set>
#include <vector>

namespace core {

namespace {
struct DuplicateKey {
  std::string key;
};
}  // namespace

core::Result<core::Json> parse_strict(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
  // The library skips a leading byte-order mark by itself, so its first byte has to be caught
  // before parsing.
  if (i < text.size() && static_cast<unsigned char>(text[i]) == 0xEF)
    return core::fail("expected value at line 1 column {}", i + 1);
  std::vector<std::set<std::string>> seen;
  auto cb = [&seen](int, core::Json::parse_event_t ev, core::Json& parsed) {
    using E = core::Json::parse_event_t;
    if (ev == E::object_start) {
      seen.emplace_back();
    } else if (ev == E::object_end) {
      if (!seen.empty()) seen.pop_back();
    } else if (ev == E::key && !seen.empty()) {
      auto key = parsed.get<std::string>();
      // Thrown because returning false would only discard the value and go on parsing. The type is
      // not a Json::exception, so the two catches below stay apart.
      if (!seen.back().insert(key).second) throw DuplicateKey{key};
    }
    return true;
  };
  try {
    return core::Json::parse(text.begin(), text.end(), cb);
  } catch (const DuplicateKey& d) {
    return core::fail("duplicate field `{}`", d.key);
  } catch (const core::Json::exception& e) {
    return core::fail("{}", e.what());
  }
}

RecordReader::RecordReader(const core::Json& j, std::string_view record, bool allow_array) : j_(j), record_(record) {
  if (j.is_object()) return;
  if (allow_array && j.is_array()) {
    array_ = true;
    return;
  }
  err_ = core::fail("invalid type: {}, expected {}", core::detail::kind_of(j), record_);
}

const core::Json* RecordReader::next(const char* key, Need need) {
  // Counted even when the value is absent, since finish() compares the array's length with the
  // number of fields asked for.
  ++fields_;
  if (array_) {
    if (pos_ < j_.size()) {
      // Position alone picks the value here and `key` is ignored, so fields must be read in the
      // order they were stored; a null also uses up its place.
      const core::Json& v = j_[pos_++];
      if (need == Need::optional && v.is_null()) return nullptr;
      return &v;
    }
    // A field added to a record after its array form was stored is absent
    // there: it reads as none or as its default, so an older file stays readable.
    if (need == Need::required)
      err_ = core::fail("invalid length {}, expected {} with more elements", j_.size(), record_);
    return nullptr;
  }
  auto it = j_.find(key);
  if (it == j_.end()) {
    if (need == Need::required) err_ = core::fail("missing field `{}`", key);
    return nullptr;
  }
  if (need == Need::optional && it->is_null()) return nullptr;
  return &*it;
}

core::Result<void> RecordReader::finish() {
  if (!err_ && array_ && j_.size() > fields_)
    err_ = core::fail("invalid length {}, expected {} with {} elements", j_.size(), record_, fields_);
  if (err_) return *err_;
  return {};
}

}  // namespace core
