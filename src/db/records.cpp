// JSON forms of the records: QueryResult, ColumnInfo and the ColumnDef reader.
#include "core/decode.h"
#include "db/db.h"

namespace db {

// Converts query results and column descriptions to JSON, and reads a column definition back from
// it. The writers build the whole object in one go, and the QueryResult one empties its argument
// by moving the columns and rows out. The reader takes either a five-element array or an object,
// decodes member by member and returns the first error it meets.
core::Json to_json(QueryResult&& r) {
  core::Json j = core::Json::object();
  j["columns"] = std::move(r.columns);
  j["rows"] = std::move(r.rows);
  // An unset count is written as an explicit null, so the key is present either way.
  j["affected"] = r.affected ? core::Json(*r.affected) : core::Json(nullptr);
  j["total"] = r.total ? core::Json(*r.total) : core::Json(nullptr);
  return j;
}

void to_json(core::Json& j, const ColumnInfo& c) { j = core::write_fields(c); }

namespace {
template <class T>
core::Result<T> member(const core::Json& v) {
  return core::decode<T>(v);
}
}  // namespace

core::Result<ColumnDef> read_column_def(const core::Json& j) {
  ColumnDef d;
  if (j.is_array()) {
    // Elements go by position: name, type, nullable, default, primary key. The default cannot be
    // left out in this form.
    if (j.size() < 5) return core::fail("invalid length {}, expected struct ColumnDef with 5 elements", j.size());
    if (j.size() > 5) return core::fail("invalid length {}, expected fewer elements in array", j.size());
    auto name = member<std::string>(j[0]);
    if (!name) return std::move(name).take_error();
    auto type = member<std::string>(j[1]);
    if (!type) return std::move(type).take_error();
    auto nullable = member<bool>(j[2]);
    if (!nullable) return std::move(nullable).take_error();
    auto def = member<std::optional<std::string>>(j[3]);
    if (!def) return std::move(def).take_error();
    auto pk = member<bool>(j[4]);
    if (!pk) return std::move(pk).take_error();
    return ColumnDef{std::move(*name), std::move(*type), *nullable, std::move(*def), *pk};
  }
  if (!j.is_object()) return core::fail("invalid type: {}, expected struct ColumnDef", core::detail::kind_of(j));
  // These checks must precede the lookups below, because operator[] on a const Json requires the
  // key to exist. "default" is not listed as it is optional, and unknown keys are ignored.
  for (const char* key : {"name", "dataType", "nullable", "isPk"})
    if (!j.contains(key)) return core::fail("missing field `{}`", key);
  auto name = member<std::string>(j["name"]);
  if (!name) return std::move(name).take_error();
  auto type = member<std::string>(j["dataType"]);
  if (!type) return std::move(type).take_error();
  auto nullable = member<bool>(j["nullable"]);
  if (!nullable) return std::move(nullable).take_error();
  std::optional<std::string> def;
  if (j.contains("default")) {
    auto r = member<std::optional<std::string>>(j["default"]);
    if (!r) return std::move(r).take_error();
    def = std::move(*r);
  }
  auto pk = member<bool>(j["isPk"]);
  if (!pk) return std::move(pk).take_error();
  return ColumnDef{std::move(*name), std::move(*type), *nullable, std::move(def), *pk};
}

}  // namespace db
