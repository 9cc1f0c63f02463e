// The read guard's look into the server's catalog: a read job may not reach
// code stored in the database, which can do whatever the text alone is refused
// (a wrapper around pg_terminate_backend or lo_export, a MariaDB function doing
// SET GLOBAL inside the read-only transaction).
//
// Refused: a text one of whose names (sql_names: unquoted, lower case, so that
// quoting, comments, schema qualification and case change nothing) is that of
//   - PostgreSQL: a function, procedure or aggregate outside pg_catalog and
//     information_schema (extensions installed in a user schema included), or
//     to_json, which the read path wraps every row in;
//   - MariaDB: a stored function or procedure outside mysql, sys,
//     information_schema and performance_schema;
// and a text naming a view of a user schema whose definition is refused by the
// same rules, read in turn (the views it names too). A MariaDB view whose
// definition the user may not read is refused.
//
// Not seen, on PostgreSQL: a stored function reached with no name in the text
// or in a view, through a user-defined operator, a cast or a domain's check on a
// type of the database's, a row security policy or an event trigger; making any
// of these takes the ownership of a type, table or the database. MariaDB reaches
// stored code only by name or through a view in a read (no triggers fire, as
// nothing is written).
#include <set>

#include "agent/agent.h"
#include "db/db.h"

namespace agent {

namespace {

// Rounds of views naming views; a deeper nesting is refused.
constexpr int kViewDepth = 16;

std::string hex(std::string_view s) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// The names as one SQL list of values; hexadecimal, so that no quoting rule of
// the server's matters. Qualified throughout: a search path may put a user
// schema before pg_catalog.
std::string pg_names(const std::vector<std::string>& names) {
  std::string list;
  for (const auto& n : names)
    list += (list.empty() ? "" : ", ") + std::string("pg_catalog.decode('") + hex(n) + "', 'hex')";
  return "ARRAY[" + list + "]::pg_catalog.bytea[]";
}

std::string pg_lookup(const std::vector<std::string>& names) {
  const std::string user_schema =
      "s.nspname OPERATOR(pg_catalog.<>) 'pg_catalog' AND s.nspname OPERATOR(pg_catalog.<>) 'information_schema'";
  const auto named = [&](const char* column) {
    return std::string("pg_catalog.convert_to(pg_catalog.translate(") + column +
           "::pg_catalog.text, 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', 'abcdefghijklmnopqrstuvwxyz'), 'UTF8') "
           "OPERATOR(pg_catalog.=) ANY (" +
           pg_names(names) + ")";
  };
  return "SELECT 'f'::pg_catalog.text AS k, NULL::pg_catalog.text AS d FROM pg_catalog.pg_proc p, "
         "pg_catalog.pg_namespace s WHERE s.oid OPERATOR(pg_catalog.=) p.pronamespace AND " +
         user_schema + " AND " + named("p.proname") +
         " UNION ALL SELECT 'v', pg_catalog.pg_get_viewdef(c.oid) FROM pg_catalog.pg_class c, pg_catalog.pg_namespace "
         "s WHERE s.oid OPERATOR(pg_catalog.=) c.relnamespace AND c.relkind OPERATOR(pg_catalog.=) 'v' AND " +
         user_schema + " AND " + named("c.relname");
}

// Names compare in the catalog's case-insensitive collation.
std::string my_lookup(const std::vector<std::string>& names) {
  std::string list;
  for (const auto& n : names)
    list += (list.empty() ? "" : ", ") + std::string("CONVERT(X'") + hex(n) + "' USING utf8mb4)";
  const std::string system = "('mysql', 'sys', 'information_schema', 'performance_schema')";
  return "SELECT 'f' AS k, NULL AS d FROM information_schema.ROUTINES WHERE ROUTINE_SCHEMA NOT IN " + system +
         " AND ROUTINE_NAME IN (" + list +
         ") UNION ALL SELECT 'v', VIEW_DEFINITION FROM information_schema.VIEWS WHERE TABLE_SCHEMA NOT IN " + system +
         " AND TABLE_NAME IN (" + list + ")";
}

}  // namespace

asio::awaitable<core::Result<bool>> reaches_stored_code(const db::Conn& c, const std::string& sql, bool mysql) {
  std::set<std::string> seen;
  std::vector<std::string> fresh;
  const auto add_names = [&](std::string_view text) {
    for (auto& n : sql_names(text, mysql))
      if (seen.insert(n).second) fresh.push_back(std::move(n));
  };
  if (!mysql) {
    seen.insert("to_json");
    fresh.push_back("to_json");
  }
  add_names(sql);
  for (int round = 0; round < kViewDepth; ++round) {
    if (fresh.empty()) co_return false;
    db::ReadOptions opt;
    opt.read_only = true;
    opt.plain = true;
    // Named: g++ 12 destroys a temporary of a ?: inside co_await twice.
    const std::string lookup = mysql ? my_lookup(fresh) : pg_lookup(fresh);
    auto r = co_await db::read_rows(c, lookup, opt);
    if (!r) co_return std::move(r).take_error();
    fresh.clear();
    for (const auto& row : r->result.rows) {
      if (row.value("k", "") != "v") co_return true;
      const auto def = row.value("d", Json());
      if (!def.is_string() || def.get<std::string>().empty()) co_return true;
      const std::string text = def.get<std::string>();
      if (!read_only_text(text, mysql)) co_return true;
      add_names(text);
    }
  }
  co_return true;
}

}  // namespace agent
