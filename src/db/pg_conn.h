// One libpq connection. Every call blocks; the statement functions run them on
// the blocking pool with the connection lent by the session's pool.
#pragma once

#include <libpq-fe.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "db/pool.h"

namespace db {

struct ServerParams {
  std::string host, port, database, user, password;
};

using TextRows = std::vector<std::vector<std::optional<std::string>>>;

class PgConnection : public Connection {
 public:
  // Connects from keyword lists (never a connection string): libpq's defaults,
  // TLS when the server offers it, UTF-8, ISO dates and UTC.
  static Opened open(const ServerParams& p, std::chrono::milliseconds budget);
  ~PgConnection() override;

  bool ping() override;
  void cancel() override;
  bool broken() const override { return broken_; }

  // Extended protocol, no parameters: each row's first column handed to `row`
  // as it arrives. Past `cap` bytes the call fails with kResultTooBig and the
  // connection is given up.
  core::Result<void> stream(const std::string& sql, std::size_t cap,
                            const std::function<void(std::string_view)>& row);
  // Extended protocol, no parameters: each row's result (one row, every column)
  // handed to `row` as it arrives; `row` answering false gives the connection up
  // with kResultTooBig.
  core::Result<void> each_row(const std::string& sql, const std::function<bool(const PGresult*)>& row);
  // Extended protocol: the counts of the statement's results added up (rows discarded).
  core::Result<std::uint64_t> exec(const std::string& sql);
  // Simple protocol, several statements: their counts added up, first error wins.
  core::Result<std::uint64_t> script(const std::string& sql);
  // Extended protocol with text parameters; every cell as text (NULL → none).
  core::Result<TextRows> rows(const std::string& sql, const std::vector<std::string>& params);
  bool in_transaction() const;
  // Never lent again (a session left in a state the next user must not inherit).
  void give_up() { broken_ = true; }

 private:
  explicit PgConnection(PGconn* c);
  core::Error result_error(PGresult* r);
  core::Error link_error();
  core::Result<std::uint64_t> drain(const std::function<bool(const PGresult*)>* row);

  PGconn* c_;
  PGcancel* cancel_;
  bool broken_ = false;
};

// Refuses a text holding U+0000: libpq would cut the statement there.
core::Result<void> no_nul(const std::string& text);

}  // namespace db
