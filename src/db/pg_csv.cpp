// The whole-table CSV on PostgreSQL: the table's rows through COPY's text form,
// each column of a type whose text is what the page shows read as it is, the
// others rendered by to_json as a whole-row read renders them.
#include <string_view>
#include <vector>

#include "db/pg_conn.h"
#include "db/result_csv.h"

namespace db {

namespace {

// Type oids of the server's built-in types (pg_type).
enum : Oid {
  kBool = 16,
  kName = 19,
  kInt8 = 20,
  kInt2 = 21,
  kInt4 = 23,
  kText = 25,
  kFloat4 = 700,
  kFloat8 = 701,
  kBpchar = 1042,
  kVarchar = 1043,
  kNumeric = 1700,
  kUuid = 2950,
};

// Dates and times are not among them: to_json writes its own form of them,
// whatever DateStyle the session has.
CellKind kind_of(Oid type) {
  switch (type) {
    case kBool: return CellKind::boolean;
    case kInt2:
    case kInt4:
    case kInt8:
    case kFloat4:
    case kFloat8:
    case kNumeric: return CellKind::number;
    case kName:
    case kText:
    case kBpchar:
    case kVarchar:
    case kUuid: return CellKind::text;
    default: return CellKind::json;
  }
}

}  // namespace

core::Result<std::optional<core::Json>> PgConnection::table_csv(const std::string& table, std::size_t cap) {
  const std::string select = "SELECT * FROM " + table;
  QTRY(no_nul(select));
  // The columns, from the statement's description (nothing is run).
  PGresult* r = PQprepare(c_, "", select.c_str(), 0, nullptr);
  if (!r) return link_error();
  if (PQresultStatus(r) != PGRES_COMMAND_OK) {
    auto e = result_error(r);
    PQclear(r);
    return e;
  }
  PQclear(r);
  r = PQdescribePrepared(c_, "");
  if (!r) return link_error();
  if (PQresultStatus(r) != PGRES_COMMAND_OK) {
    auto e = result_error(r);
    PQclear(r);
    return e;
  }
  std::vector<std::string> names;
  std::vector<CellKind> kinds;
  std::string list;
  for (int i = 0; i < PQnfields(r); ++i) {
    names.emplace_back(PQfname(r, i));
    kinds.push_back(kind_of(PQftype(r, i)));
    if (i) list += ", ";
    const std::string col = dialect().ident(names.back());
    list += kinds.back() == CellKind::json ? "to_json(" + col + ")::text" : col;
  }
  PQclear(r);

  const std::string copy = "COPY (SELECT " + list + " FROM " + table + ") TO STDOUT";
  QTRY(no_nul(copy));
  if (!PQsendQueryParams(c_, copy.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0)) return link_error();
  CsvCopyRows csv(names, std::move(kinds), cap);
  std::optional<core::Error> err;
  std::size_t used = 0;
  while ((r = PQgetResult(c_))) {
    const auto status = PQresultStatus(r);
    if (status != PGRES_COPY_OUT && status != PGRES_COMMAND_OK && !err) err = result_error(r);
    PQclear(r);
    if (status != PGRES_COPY_OUT) continue;
    char* buf = nullptr;
    int n;
    while ((n = PQgetCopyData(c_, &buf, 0)) > 0) {
      used += held_cost(0, std::size_t(n));
      // Each line ends with its line feed.
      const bool read = csv.line(std::string_view(buf, std::size_t(n) - 1));
      PQfreemem(buf);
      if (used > cap) {
        // The rest is not read: the connection is closed instead of drained.
        broken_ = true;
        return core::fail(kResultTooBig);
      }
      if (!read && !err)
        err = core::fail(core::Code::corrupt, "encountered unexpected or invalid data: a row is not readable");
    }
    if (n == -2) return link_error();
  }
  if (!err && PQstatus(c_) != CONNECTION_OK) err = link_error();
  if (err) return std::move(*err);
  auto answer = std::move(csv).finish();
  if (!answer) return std::move(answer).take_error();
  return std::optional<core::Json>(std::move(*answer));
}

}  // namespace db
