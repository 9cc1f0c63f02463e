/*
 * Turns a Dialect into SQL text: of() picks one of two constant objects, whose accessors return
 * fixed catalog queries, while table() and begin_read_only() put text together per call. Both
 * dialects' catalog queries give their cells in the same order, so one reader can serve both. The
 * key flag's form still differs by server, so it goes through is_key().
 */
#include "db/dialect.h"

#include <charconv>
#include <cstdint>

namespace db {

namespace {

// The schema test is literal: LIKE 'pg_%' would also hide "pgdata" ('_' is a wildcard).
constexpr const char* kPgSchemas =
    "SELECT schema_name FROM information_schema.schemata WHERE schema_name NOT IN "
    "('pg_catalog','information_schema') AND left(schema_name, 3) <> 'pg_' ORDER BY schema_name";
constexpr const char* kMySchemas =
    "SELECT schema_name FROM information_schema.schemata WHERE schema_name NOT IN "
    "('information_schema','mysql','performance_schema','sys') ORDER BY schema_name";
constexpr const char* kPgTables =
    "SELECT table_schema, table_name FROM information_schema.tables WHERE table_schema NOT IN "
    "('pg_catalog','information_schema') AND table_type='BASE TABLE' ORDER BY table_schema, table_name";
// Lists the connection's current database alone; with none selected DATABASE() is NULL, the
// comparison never holds and the list is empty.
constexpr const char* kMyTables =
    "SELECT table_schema, table_name FROM information_schema.tables WHERE table_schema = DATABASE() AND "
    "table_type='BASE TABLE' ORDER BY table_name";
// A key column is one that a PRIMARY KEY constraint of this very table lists.
constexpr const char* kPgColumns =
    "SELECT c.column_name, c.data_type, c.is_nullable, c.column_default, EXISTS (SELECT 1 FROM "
    "information_schema.table_constraints tc JOIN information_schema.key_column_usage kcu ON "
    "tc.constraint_name=kcu.constraint_name AND tc.table_schema=kcu.table_schema AND "
    "tc.table_name=kcu.table_name WHERE tc.constraint_type='PRIMARY KEY' AND tc.table_schema=c.table_schema "
    "AND tc.table_name=c.table_name AND kcu.column_name=c.column_name) AS is_pk FROM "
    "information_schema.columns c WHERE c.table_schema=$1 AND c.table_name=$2 ORDER BY c.ordinal_position";
constexpr const char* kMyColumns =
    "SELECT column_name, data_type, is_nullable, column_default, IF(column_key='PRI',1,0) AS is_pk FROM "
    "information_schema.columns WHERE table_schema=? AND table_name=? ORDER BY ordinal_position";

}  // namespace

// The arguments are positional and six are plain strings, so a swapped pair still compiles.
const SqlDialect SqlDialect::kPostgres{Dialect::postgres, "BEGIN",   "BEGIN READ ONLY", " CASCADE",
                                       kPgSchemas,        kPgTables, kPgColumns};
const SqlDialect SqlDialect::kMysql{Dialect::mysql, "START TRANSACTION", "START TRANSACTION READ ONLY", "", kMySchemas,
                                    kMyTables,      kMyColumns};

const SqlDialect& SqlDialect::of(Dialect d) { return d == Dialect::mysql ? kMysql : kPostgres; }

std::string SqlDialect::table(const std::string& schema, const std::string& name) const {
  return ident(schema) + "." + ident(name);
}

std::string SqlDialect::begin_read_only(std::chrono::milliseconds statement_timeout) const {
  std::string sql = begin_read_only_;
  // 5000 ms gives "BEGIN READ ONLY; SET LOCAL statement_timeout = 5000", two statements, so the
  // text must be sent unprepared. LOCAL ends the limit with the transaction, so the pooled
  // connection doesn't keep it. Zero is left out because PostgreSQL would take it as no limit at
  // all.
  if (id_ == Dialect::postgres && statement_timeout.count() > 0)
    sql += "; SET LOCAL statement_timeout = " + std::to_string(statement_timeout.count());
  return sql;
}

bool SqlDialect::is_key(const std::string& flag) const {
  if (id_ == Dialect::postgres) return flag == "t";
  std::int64_t v = 0;
  // Text without leading digits, or empty, leaves v at 0 and so counts as no key.
  std::from_chars(flag.data(), flag.data() + flag.size(), v);
  return v != 0;
}

}  // namespace db
