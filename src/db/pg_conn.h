// The PostgreSQL driver on libpq. Rows are read one by one as they arrive
// (single-row mode); a read's rows come rendered by the server as JSON.
#pragma once

#include <libpq-fe.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "core/result.h"
#include "db/driver.h"

namespace db {

class PgConnection final : public Driver {
 public:
  // Connects from keyword lists (never a connection string): libpq's defaults,
  // TLS when the server offers it, UTF-8, ISO dates and UTC.
  static Opened open(const ServerParams& p, std::chrono::milliseconds budget);
  ~PgConnection() override;

  bool ping() override;
  void cancel() override;

  // Extended protocol, no parameters: the statement wrapped in
  // SELECT to_json(_q)::text … unless the shape is plain.
  core::Result<void> select(const std::string& sql, const ReadShape& shape, ResultText& out,
                            std::uint64_t& count) override;
  // Extended protocol: the counts of the statement's results added up (rows discarded).
  core::Result<std::uint64_t> exec(const std::string& sql) override;
  // Simple protocol, several statements: their counts added up, first error wins.
  core::Result<std::uint64_t> script(const std::string& sql) override;
  // Extended protocol with text parameters ($1, $2 …).
  core::Result<TextRows> rows(const std::string& sql, const std::vector<std::string>& params, std::size_t cap) override;
  bool in_transaction() const override;
  // COPY (SELECT ...) TO STDOUT: plain columns as their text, the others as to_json.
  core::Result<std::optional<core::Json>> table_csv(const std::string& table, std::size_t cap) override;

 private:
  explicit PgConnection(PGconn* c);
  // Extended protocol, no parameters: each row's result (one row, every column)
  // handed to `row` as it arrives; `row` answering false gives the connection up
  // with kResultTooBig.
  core::Result<void> each_row(const std::string& sql, const std::function<bool(const PGresult*)>& row);
  core::Error result_error(PGresult* r);
  core::Error link_error();
  core::Result<std::uint64_t> drain(const std::function<bool(const PGresult*)>* row);

  PGconn* c_;
  PGcancel* cancel_;
};

// Refuses a text holding U+0000: libpq would cut the statement there.
core::Result<void> no_nul(const std::string& text);

}  // namespace db
