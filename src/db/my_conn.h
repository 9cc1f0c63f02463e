// One MariaDB Connector/C connection (MySQL and MariaDB servers). Every call
// blocks; the statement functions run them on the blocking pool.
#pragma once

#include <mysql.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/result.h"
#include "db/db.h"
#include "db/pg_conn.h"
#include "db/pool.h"
#include "db/result_text.h"

namespace db {

class MyConnection : public Connection {
 public:
  // TCP always (never the Unix socket behind "localhost"), utf8mb4, UTC, the
  // two added SQL modes, TLS when the server offers it, no LOCAL INFILE.
  static Opened open(const ServerParams& p, std::chrono::milliseconds budget);
  ~MyConnection() override;

  bool ping() override;
  // KILL QUERY through a second, short-lived connection.
  void cancel() override;
  bool broken() const override { return broken_; }

  // A prepared statement with binary rows, decoded cell by cell into `out`;
  // the first result set only. Past `cap` bytes: kResultTooBig, connection
  // given up. Rows after the first `keep` are fetched but only counted (into
  // `count`, which receives every row's).
  core::Result<void> select(const std::string& sql, std::size_t cap, ResultText& out,
                            std::size_t keep = std::size_t(-1), std::uint64_t* count = nullptr);
  // A prepared statement: the rows affected (rows of a result set discarded).
  core::Result<std::uint64_t> exec(const std::string& sql);
  // One text query of several statements: their affected counts added up.
  core::Result<std::uint64_t> script(const std::string& sql);
  // A prepared statement with text parameters; every cell as text.
  core::Result<TextRows> rows(const std::string& sql, const std::vector<std::string>& params);
  bool in_transaction() const;
  // Never lent again (a session left in a state the next user must not inherit).
  void give_up() { broken_ = true; }
  bool no_backslash_escapes() const;
  // The session's TLS cipher, empty when plain.
  std::string tls_cipher() const;

 private:
  MyConnection(MYSQL* m, ServerParams p);
  core::Error error(unsigned no, const char* sqlstate, const char* msg);
  core::Error stmt_error(MYSQL_STMT* st);
  core::Error conn_error();
  unsigned server_status() const;

  MYSQL* m_;
  ServerParams params_;
  unsigned long thread_id_;
  bool broken_ = false;
};

}  // namespace db
