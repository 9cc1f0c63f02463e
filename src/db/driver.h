// The SQL driver: one open server connection with the statement operations
// the commands use, implemented once for libpq (pg_conn) and once for
// Connector/C (my_conn). Every call blocks; the statement functions run them on
// the blocking pool with the connection lent by the session's pool, one caller
// at a time (cancel() excepted).
#pragma once

#include <fmt/format.h>
#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "db/dialect.h"
#include "db/pool.h"
#include "db/result_text.h"

namespace db {

struct ServerParams {
  std::string host, port, database, user, password;
  bool loopback_passwords = true;  // Limits::loopback_passwords
};

// Whether an address is this machine's own: 127.0.0.0/8, ::1 (also as an
// IPv4-mapped address) or a Unix socket.
bool loopback_address(const sockaddr* a, socklen_t len);
// Whether the socket's peer is (false when the socket has none).
bool loopback_peer(int fd);

using TextRows = std::vector<std::vector<std::optional<std::string>>>;

// What a held row counts against a result cap: its value bytes and what holding
// it costs beside them, so rows of NULLs or empty values are bounded too.
inline constexpr std::size_t kHeldRowCost = 16;
inline constexpr std::size_t kHeldCellCost = 8;
inline std::size_t held_cost(std::size_t cells, std::size_t value_bytes) {
  return kHeldRowCost + kHeldCellCost * cells + value_bytes;
}

// Why a sign-in stopped before the password left: the server asked for it, on a
// link without TLS, in a form (`how`) an observer could read or crack.
inline std::string password_off_tls(std::string_view how) {
  return fmt::format("sunucu parolayı TLS olmadan {} olarak istedi; parola gönderilmedi", how);
}

// How the rows of a read statement are taken.
struct ReadShape {
  // Bytes the rows may hold (held_cost of each row); past it kResultTooBig and
  // the connection is given up (the rest of the result is not read).
  std::size_t cap = std::size_t(-1);
  // Rows written out; the rest are fetched and only counted.
  std::size_t keep = std::size_t(-1);
  // PostgreSQL: the statement's own columns as text instead of the row
  // rendered as JSON by the server (EXPLAIN and SHOW cannot stand in a subquery).
  bool plain = false;
  // Where rows are handed while the read goes on (ResultText::hand_rows); a
  // cancel of the statement stops its wait (PostgreSQL).
  core::AnswerParts* out = nullptr;
};

class Transaction;

class Driver : public Connection {
 public:
  const SqlDialect& dialect() const { return dialect_; }
  bool broken() const override { return broken_; }
  // Never lent again (a session left in a state the next user must not inherit).
  void give_up() { broken_ = true; }

  // One read statement, the first result set only: its rows written into
  // `out` as they arrive; `count` receives the number of every row returned.
  virtual core::Result<void> select(const std::string& sql, const ReadShape& shape, ResultText& out,
                                    std::uint64_t& count) = 0;
  // One statement, prepared: the rows affected (rows of a result set discarded).
  virtual core::Result<std::uint64_t> exec(const std::string& sql) = 0;
  // A text of several statements sent unprepared: their counts added up.
  virtual core::Result<std::uint64_t> script(const std::string& sql) = 0;
  // One statement with text parameters (the dialect's placeholders); every cell
  // as text, NULL as none. Rows held past `cap` (held_cost) end it with
  // kResultTooBig and give the connection up.
  virtual core::Result<TextRows> rows(const std::string& sql, const std::vector<std::string>& params,
                                      std::size_t cap) = 0;
  virtual bool in_transaction() const = 0;
  // The whole of `table` (a quoted name) as the CSV answer CsvRows makes of its
  // rows, read in the server's own text form where the driver has one; none
  // where it has not (the caller then reads the rows as JSON). `cap` as ReadShape's.
  virtual core::Result<std::optional<core::Json>> table_csv(const std::string& table, std::size_t cap) {
    (void)table, (void)cap;
    return std::optional<core::Json>();
  }
  // Whether a backslash in a string literal is an ordinary character (MySQL's
  // NO_BACKSLASH_ESCAPES); always so in the literals PostgreSQL is sent.
  virtual bool no_backslash_escapes() const { return false; }
  // A JSON value as a literal this session reads back as it is.
  std::string lit(const core::Json& v) const { return dialect_.lit(v, no_backslash_escapes()); }
  // The columns of `table` (a quoted name) whose cells are bytes shown in their
  // hex form (bytea_text) that the server would read as text; none where the
  // shown form reads back as the same bytes (PostgreSQL's bytea).
  virtual core::Result<std::set<std::string>> byte_columns(const std::string& table) {
    (void)table;
    return std::set<std::string>();
  }
  // A value written back into a column: for a column of `bytes`, a string in
  // the shown hex form ("\x" and pairs of hex digits) is the bytes (X'…').
  std::string column_lit(const core::Json& v, bool bytes) const;

  // A read-write transaction, or a savepoint inside one already open.
  core::Result<Transaction> begin();
  // A read-only transaction (the server refuses whatever a statement would
  // write), stopped by the server after `statement_timeout` where it can.
  core::Result<void> begin_read_only(std::chrono::milliseconds statement_timeout);
  // Rolls the read-only transaction back; a connection that cannot prove it
  // left the transaction is given up.
  void end_read_only();

 protected:
  explicit Driver(Dialect d) : dialect_(SqlDialect::of(d)) {}
  bool broken_ = false;

 private:
  const SqlDialect& dialect_;
};

// An open transaction or savepoint of Driver::begin; ended by commit or
// rollback (neither runs by itself).
class Transaction {
 public:
  core::Result<void> commit();
  core::Result<void> rollback();

 private:
  friend class Driver;
  Transaction(Driver& k, bool nested) : k_(&k), nested_(nested) {}
  Driver* k_;
  bool nested_;
};

}  // namespace db
