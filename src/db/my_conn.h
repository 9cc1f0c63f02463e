// The MySQL/MariaDB driver on MariaDB Connector/C. Reads are prepared
// statements with binary rows, decoded cell by cell by column type.
#pragma once

#include <mysql.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "db/driver.h"

namespace db {

class MyConnection final : public Driver {
 public:
  // TCP always (never the Unix socket behind "localhost"), utf8mb4, UTC, the
  // two added SQL modes, TLS when the server offers it, no LOCAL INFILE.
  static Opened open(const ServerParams& p, std::chrono::milliseconds budget);
  ~MyConnection() override;

  bool ping() override;
  // KILL QUERY through a second, short-lived connection.
  void cancel() override;

  // A prepared statement; the shape's `plain` changes nothing here.
  core::Result<void> select(const std::string& sql, const ReadShape& shape, ResultText& out,
                            std::uint64_t& count) override;
  core::Result<std::uint64_t> exec(const std::string& sql) override;
  // Text queries of several statements: the script in batches of whole
  // statements (db/my_script.h), each read to its end before the next goes.
  core::Result<std::uint64_t> script(const std::string& sql) override;
  // A prepared statement with text parameters (?).
  core::Result<TextRows> rows(const std::string& sql, const std::vector<std::string>& params, std::size_t cap) override;
  // From the columns of "SELECT * FROM table" as prepared, not run.
  core::Result<std::set<std::string>> byte_columns(const std::string& table) override;
  bool in_transaction() const override;
  bool no_backslash_escapes() const override;
  // The session's TLS cipher, empty when plain.
  std::string tls_cipher() const;

 private:
  MyConnection(MYSQL* m, ServerParams p);
  core::Error error(unsigned no, const char* sqlstate, const char* msg);
  core::Error stmt_error(MYSQL_STMT* st);
  core::Error conn_error();
  // Why fetching rows stopped short of their end.
  core::Error fetch_error(MYSQL_STMT* st);
  core::Result<void> drain(MYSQL_STMT* st);
  core::Error too_big();
  unsigned server_status() const;
  core::Result<void> run_batch(std::string_view sql, std::uint64_t& sum);

  MYSQL* m_;
  ServerParams params_;
  unsigned long thread_id_;
};

}  // namespace db
