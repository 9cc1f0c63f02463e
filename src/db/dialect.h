// The SQL text that differs between PostgreSQL and MySQL/MariaDB: quoting,
// transaction starts and the catalog queries. One constant object per
// dialect; the statement code asks it instead of testing which server it has.
#pragma once

#include <chrono>
#include <string>

#include "core/json.h"
#include "db/db.h"

namespace db {

class SqlDialect {
 public:
  static const SqlDialect& of(Dialect d);

  Dialect id() const { return id_; }
  std::string ident(const std::string& name) const { return db::ident(id_, name); }
  // "schema"."table" (`schema`.`table`).
  std::string table(const std::string& schema, const std::string& name) const;
  std::string lit(const core::Json& v, bool no_backslash_escapes) const {
    return db::lit(id_, v, no_backslash_escapes);
  }

  // Opens a read-write transaction.
  const char* begin() const { return begin_; }
  // Opens a read-only transaction; where the server can stop the statement
  // itself (PostgreSQL), after `statement_timeout` when it is not zero.
  std::string begin_read_only(std::chrono::milliseconds statement_timeout) const;
  // What DROP SCHEMA … CASCADE adds (MySQL has no such clause: nothing).
  const char* cascade() const { return cascade_; }

  // Catalog queries, answered as text rows. schemas: schema_name. tables:
  // table_schema, table_name. columns (parameters schema, table): column_name,
  // data_type, is_nullable, column_default, the key flag.
  const char* schemas() const { return schemas_; }
  const char* tables() const { return tables_; }
  const char* columns() const { return columns_; }
  // Whether the columns query's key flag says "part of the primary key".
  bool is_key(const std::string& flag) const;

 private:
  constexpr SqlDialect(Dialect id, const char* begin, const char* begin_read_only, const char* cascade,
                       const char* schemas, const char* tables, const char* columns)
      : id_(id),
        begin_(begin),
        begin_read_only_(begin_read_only),
        cascade_(cascade),
        schemas_(schemas),
        tables_(tables),
        columns_(columns) {}
  static const SqlDialect kPostgres, kMysql;

  Dialect id_;
  const char* begin_;
  const char* begin_read_only_;
  const char* cascade_;
  const char* schemas_;
  const char* tables_;
  const char* columns_;
};

}  // namespace db
