/*
 * Runs the database layer's calls on a MySQL or MariaDB server over one Connector/C handle. open
 * configures a handle, signs in and passes it to a MyConnection, which closes it on destruction.
 * Rows are read straight off the link, so a call that succeeds has read its results to the end,
 * leaving the link free for the next command. Reads and single statements are prepared, while
 * script sends plain text in batches. Errors the client library raises itself set broken_, after
 * which ping answers false without asking the server.
 */
#include "db/my_conn.h"

#include <errmsg.h>
#include <fmt/format.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "db/my_auth.h"
#include "db/my_cell.h"
#include "db/my_script.h"

namespace db {

namespace {

// CONCAT_WS skips NULL arguments, so turning an empty sql_mode into NULL avoids a leading comma;
// modes already set on the server are kept.
constexpr const char* kInit =
    "SET time_zone='+00:00', sql_mode=CONCAT_WS(',', NULLIF(@@sql_mode, ''), 'PIPES_AS_CONCAT', "
    "'NO_ENGINE_SUBSTITUTION')";
// A script goes in batches of about this many bytes (db/my_script.h).
constexpr std::size_t kScriptBatch = 64 * 1024;
// CLIENT_FOUND_ROWS makes an UPDATE count the rows it matched, not just those it changed, which
// shows in the sums of exec and script. CLIENT_MULTI_STATEMENTS is what lets run_batch send
// several statements in one text.
constexpr unsigned long kFlags =
    CLIENT_FOUND_ROWS | CLIENT_MULTI_STATEMENTS | CLIENT_MULTI_RESULTS | CLIENT_PS_MULTI_RESULTS | CLIENT_IGNORE_SPACE;

// The caller owns the returned handle and must close it, also when connecting fails; null means it
// could not be allocated.
MYSQL* configured(std::chrono::milliseconds budget) {
  MYSQL* m = mysql_init(nullptr);
  if (!m) return nullptr;
  guard_password_plugins(m);
  unsigned protocol = MYSQL_PROTOCOL_TCP;
  mysql_optionsv(m, MYSQL_OPT_PROTOCOL, &protocol);
  mysql_optionsv(m, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  mysql_optionsv(m, MYSQL_INIT_COMMAND, kInit);
  // The option takes whole seconds, so the budget is rounded up and kept at 1 or more: 1500 ms
  // gives (1500 + 999) / 1000 = 2, and 0 ms gives 1.
  unsigned timeout = unsigned(std::max<long long>(1, (budget.count() + 999) / 1000));
  mysql_optionsv(m, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
  // A server must not be able to ask for local files.
  unsigned no_infile = 0;
  mysql_optionsv(m, MYSQL_OPT_LOCAL_INFILE, &no_infile);
  // With no key, certificate or CA given this means "TLS when the server offers it".
  mysql_ssl_set(m, nullptr, nullptr, nullptr, nullptr, nullptr);
  return m;
}

MYSQL* connect_raw(MYSQL* m, const ServerParams& p) {
  // The permission belongs to the thread, not the handle, so it is set again before each sign-in;
  // otherwise the choice of an earlier connection would still hold.
  allow_loopback_passwords(p.loopback_passwords);
  unsigned port = 0;
  // Text that does not begin with a digit leaves the port at 0.
  std::from_chars(p.port.data(), p.port.data() + p.port.size(), port);
  return mysql_real_connect(m, p.host.c_str(), p.user.c_str(), p.password.c_str(),
                            p.database.empty() ? nullptr : p.database.c_str(), port, nullptr, kFlags);
}

// Whether the server at p refuses TCP connections now, or accepts them again.
// Connector/C reports a failed connect with the errno of its non-blocking
// connect() (EINPROGRESS), not the socket's own error, so the socket's error is
// read here from a connection of our own, given at most `budget`.
bool refused_or_back(const ServerParams& p, std::chrono::milliseconds budget) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* list = nullptr;
  if (getaddrinfo(p.host.c_str(), p.port.c_str(), &hints, &list) != 0) return false;
  bool retry = false;
  // The wait applies to each address in turn, from 1 ms to 1 s, so a name with several silent
  // addresses can take longer than the budget in total.
  const int wait_ms = int(std::clamp<long long>(budget.count(), 1, 1000));
  for (addrinfo* a = list; a && !retry; a = a->ai_next) {
    const int fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    int err = connect(fd, a->ai_addr, a->ai_addrlen) == 0 ? 0 : errno;
    if (err == EINPROGRESS) {
      pollfd pf{fd, POLLOUT, 0};
      socklen_t len = sizeof err;
      // POLLOUT says that the attempt has ended, not that it succeeded; SO_ERROR holds the
      // outcome, 0 for a connection. A timeout or a failed query counts as ETIMEDOUT, which is not
      // a refusal.
      if (poll(&pf, 1, wait_ms) != 1 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = ETIMEDOUT;
    }
    ::close(fd);
    // Success counts too: the server may have come back since the library's attempt failed, and a
    // retry can then work. The first such address ends the loop.
    retry = err == 0 || err == ECONNREFUSED;
  }
  freeaddrinfo(list);
  return retry;
}

bool is_client_error(unsigned no) { return no >= 2000 && no < 3000; }

std::string error_text(unsigned no, const char* sqlstate, const char* msg) {
  if (is_client_error(no)) {
    if (no == CR_SSL_CONNECTION_ERROR)
      return fmt::format("error occurred while attempting to establish a TLS connection: {}", msg);
    return fmt::format("error communicating with database: {}", msg);
  }
  if (sqlstate && *sqlstate) return fmt::format("error returned from database: {} ({}): {}", no, sqlstate, msg);
  return fmt::format("error returned from database: {}: {}", no, msg);
}

struct Column {
  enum_field_types type = MYSQL_TYPE_BLOB;
  MyCell cell;
  std::vector<char> bytes;
  unsigned long length = 0;
  my_bool is_null = 0;
  my_bool error = 0;
};

// The bind keeps pointers into the Column, so the vector of columns must not grow or move while
// the statement is being fetched.
void bind_column(MYSQL_BIND& b, Column& c, const MYSQL_FIELD& f, enum_field_types type) {
  std::memset(&b, 0, sizeof b);
  c.type = type;
  b.buffer_type = type;
  switch (type) {
    case MYSQL_TYPE_LONGLONG:
      b.buffer = &c.cell.i;
      b.is_unsigned = (f.flags & UNSIGNED_FLAG) != 0;
      break;
    case MYSQL_TYPE_FLOAT: b.buffer = &c.cell.f; break;
    case MYSQL_TYPE_DOUBLE: b.buffer = &c.cell.d; break;
    case MYSQL_TYPE_DATETIME:
      // my_buffer_type folds the temporal types into DATETIME; the field's own type is restored
      // here, with NEWDATE read as DATE.
      b.buffer_type = f.type == MYSQL_TYPE_NEWDATE ? MYSQL_TYPE_DATE : f.type;
      b.buffer = &c.cell.t;
      break;
    default:
      // The declared length is only a starting size, held between 16 and 8192 bytes so that a
      // LONGTEXT column does not claim its maximum up front. complete_row enlarges the buffer when
      // a value needs it.
      if (c.bytes.empty()) c.bytes.resize(std::clamp<std::size_t>(f.length, 16, 8192));
      b.buffer = c.bytes.data();
      b.buffer_length = c.bytes.size();
      break;
  }
  b.length = &c.length;
  b.is_null = &c.is_null;
  b.error = &c.error;
}

// Fetches the long values that did not fit their buffer; rebinds when one grew.
bool complete_row(MYSQL_STMT* st, std::vector<MYSQL_BIND>& binds, std::vector<Column>& cols) {
  bool grown = false;
  for (std::size_t k = 0; k < cols.size(); ++k) {
    Column& c = cols[k];
    // Fetching stores the value's full length even when the buffer was too short, so length
    // against buffer size shows what was cut. Numbers and dates have fixed-size targets and are
    // skipped.
    if (c.is_null || (c.type != MYSQL_TYPE_BLOB && c.type != MYSQL_TYPE_STRING) || c.length <= c.bytes.size()) continue;
    c.bytes.resize(c.length);
    binds[k].buffer = c.bytes.data();
    binds[k].buffer_length = c.bytes.size();
    // Reads the value again from offset 0, into the larger buffer.
    if (mysql_stmt_fetch_column(st, &binds[k], unsigned(k), 0)) return false;
    grown = true;
  }
  // The statement works from its own copy of the binds, so without this the next fetch would write
  // to the buffer that resize released.
  if (grown && mysql_stmt_bind_result(st, binds.data())) return false;
  return true;
}

// Discards whatever results remain, such as those that follow the first one of a CALL; until they
// are read the connection refuses further commands as out of sync.
void finish(MYSQL_STMT* st) {
  mysql_stmt_free_result(st);
  while (mysql_stmt_more_results(st) && mysql_stmt_next_result(st) == 0) mysql_stmt_free_result(st);
}

// Closes the statement on each way out of a method, early error returns included; a null statement
// from a failed init is left alone.
struct StmtCloser {
  MYSQL_STMT* st;
  ~StmtCloser() {
    if (st) mysql_stmt_close(st);
  }
};

}  // namespace

Opened MyConnection::open(const ServerParams& p, std::chrono::milliseconds budget) {
  MYSQL* m = configured(budget);
  if (!m) return Opened{nullptr, core::fail("error communicating with database: out of memory")};
  // Clears a reason left by an earlier sign-in on this thread, which would otherwise be taken for
  // the cause of this one's failure.
  take_password_refusal();
  if (!connect_raw(m, p)) {
    // Asked before the error number, because a refusal by the guarded plug-ins also surfaces as a
    // failed connect and would lose its clear reason.
    if (std::string why = take_password_refusal(); !why.empty()) {
      mysql_close(m);
      return Opened{nullptr, core::fail(core::Code::denied, why)};
    }
    const unsigned no = mysql_errno(m);
    core::Code code = core::Code::other;
    if (no == CR_CONN_HOST_ERROR || no == CR_CONNECTION_ERROR)
      code = refused_or_back(p, budget) ? core::Code::refused : core::Code::network;
    // The message lives in the handle, so the text is built before mysql_close frees it.
    Opened o{nullptr, core::fail(code, error_text(no, mysql_sqlstate(m), mysql_error(m)))};
    mysql_close(m);
    return o;
  }
  // The constructor is private, which rules out make_shared. From here on the connection owns m.
  return Opened{std::shared_ptr<Connection>(new MyConnection(m, p)), {}};
}

MyConnection::MyConnection(MYSQL* m, ServerParams p)
    : Driver(Dialect::mysql), m_(m), params_(std::move(p)), thread_id_(mysql_thread_id(m)) {}

MyConnection::~MyConnection() { mysql_close(m_); }

bool MyConnection::ping() {
  if (broken_ || mysql_ping(m_) != 0) broken_ = true;
  return !broken_;
}

// The handle m_ may be busy in the call being cancelled, so it is not touched: the new link needs
// just the stored parameters and thread id. Failure is silent, and the statement then runs on.
void MyConnection::cancel() {
  MYSQL* k = configured(std::chrono::seconds(5));
  if (!k) return;
  if (connect_raw(k, params_)) {
    const std::string q = fmt::format("KILL QUERY {}", thread_id_);
    mysql_real_query(k, q.data(), q.size());
  }
  mysql_close(k);
}

core::Error MyConnection::too_big() {
  // The rest of the result is not read: cut the link and give the connection up.
  broken_ = true;
  // Comes before the caller's StmtCloser runs, since closing a statement with unread rows would
  // first read through them.
  mariadb_cancel(m_);
  return core::fail(kResultTooBig);
}

// Returns the flags from the server's latest reply as the library stored them, without a round
// trip.
unsigned MyConnection::server_status() const {
  unsigned status = 0;
  mariadb_get_infov(m_, MARIADB_CONNECTION_SERVER_STATUS, &status);
  return status;
}

bool MyConnection::in_transaction() const { return (server_status() & SERVER_STATUS_IN_TRANS) != 0; }
bool MyConnection::no_backslash_escapes() const { return (server_status() & SERVER_STATUS_NO_BACKSLASH_ESCAPES) != 0; }
std::string MyConnection::tls_cipher() const {
  const char* c = mysql_get_ssl_cipher(m_);
  return c ? c : "";
}

// An error from the server leaves the link usable, while one in the client range leaves its state
// unknown, so the connection is marked broken.
core::Error MyConnection::error(unsigned no, const char* sqlstate, const char* msg) {
  if (is_client_error(no)) broken_ = true;
  return core::fail(error_text(no, sqlstate, msg));
}
core::Error MyConnection::stmt_error(MYSQL_STMT* st) {
  return error(mysql_stmt_errno(st), mysql_stmt_sqlstate(st), mysql_stmt_error(st));
}
core::Error MyConnection::conn_error() { return error(mysql_errno(m_), mysql_sqlstate(m_), mysql_error(m_)); }
// The statement's error is tried first, then the connection's. With neither set, the stream ended
// in a way the protocol does not explain, and the connection is given up.
core::Error MyConnection::fetch_error(MYSQL_STMT* st) {
  if (mysql_stmt_errno(st)) return stmt_error(st);
  // An error packet in place of a row is read into the connection.
  if (mysql_errno(m_)) return conn_error();
  broken_ = true;
  return core::fail("encountered unexpected or invalid data: the rows ended without their end");
}

// Reads the rest of the current result set: the rows are dropped, an error the
// server sends among them is the answer.
core::Result<void> MyConnection::drain(MYSQL_STMT* st) {
  int rc;
  // No buffers are bound here, and truncation still means that a row was read, so both codes keep
  // the loop going.
  while ((rc = mysql_stmt_fetch(st)) == 0 || rc == MYSQL_DATA_TRUNCATED) {
  }
  if (rc != MYSQL_NO_DATA) return fetch_error(st);
  return {};
}

core::Result<void> MyConnection::select(const std::string& sql, const ReadShape& shape, ResultText& out,
                                        std::uint64_t& count) {
  count = 0;
  StmtCloser sc{mysql_stmt_init(m_)};
  MYSQL_STMT* st = sc.st;
  if (!st) return conn_error();
  if (mysql_stmt_prepare(st, sql.data(), sql.size()) || mysql_stmt_execute(st)) return stmt_error(st);
  MYSQL_RES* meta = mysql_stmt_result_metadata(st);
  // No metadata means that the statement yields no rows; out stays untouched and count stays 0.
  if (!meta) {
    finish(st);
    return {};
  }
  const unsigned n = mysql_num_fields(meta);
  const MYSQL_FIELD* fields = mysql_fetch_fields(meta);
  std::vector<Column> cols(n);
  std::vector<MYSQL_BIND> binds(n);
  std::vector<std::string> names;
  for (unsigned k = 0; k < n; ++k) {
    bind_column(binds[k], cols[k], fields[k], my_buffer_type(fields[k]));
    names.emplace_back(fields[k].name, fields[k].name_length);
  }
  if (mysql_stmt_bind_result(st, binds.data())) {
    mysql_free_result(meta);
    return stmt_error(st);
  }
  out.plan_cells(names);
  std::size_t kept = 0, used = 0;
  int rc;
  while ((rc = mysql_stmt_fetch(st)) == 0 || rc == MYSQL_DATA_TRUNCATED) {
    ++count;
    // Rows past the limit are still fetched, so that count covers the whole result, but they are
    // neither decoded nor charged to the cap. With keep 100 and 250 rows, count ends at 250.
    if (kept >= shape.keep) continue;
    // Leaving with rc still at 0 or truncated makes the test after the loop report the failure
    // through fetch_error.
    if (!complete_row(st, binds, cols)) break;
    std::size_t bytes = 0;
    for (unsigned k = 0; k < n; ++k) {
      Column& c = cols[k];
      c.cell.null = c.is_null != 0;
      // The view points into the column's buffer and holds until the next fetch, so the row must
      // be written out within this pass.
      if (c.type == MYSQL_TYPE_BLOB) c.cell.bytes = std::string_view(c.bytes.data(), c.is_null ? 0 : c.length);
      if (c.type == MYSQL_TYPE_BLOB) bytes += c.cell.bytes.size();
    }
    used += held_cost(n, bytes);
    if (used > shape.cap) {
      mysql_free_result(meta);
      return too_big();
    }
    // The names go out with the first kept row, so a result without one does not reach this call.
    if (kept++ == 0) out.columns(names);
    out.cells_row([&](std::size_t k) { return my_cell(fields[k], cols[k].cell); });
  }
  // fields points into meta and my_cell reads it for each kept row, so meta has to outlive the
  // loop.
  mysql_free_result(meta);
  if (rc != MYSQL_NO_DATA) return fetch_error(st);
  finish(st);
  return {};
}

core::Result<std::uint64_t> MyConnection::exec(const std::string& sql) {
  StmtCloser sc{mysql_stmt_init(m_)};
  MYSQL_STMT* st = sc.st;
  if (!st) return conn_error();
  if (mysql_stmt_prepare(st, sql.data(), sql.size()) || mysql_stmt_execute(st)) return stmt_error(st);
  std::uint64_t sum = 0;
  for (;;) {
    if (mysql_stmt_field_count(st) == 0) {
      const auto n = mysql_stmt_affected_rows(st);
      // The library returns -1, the largest unsigned value, when it has no count; adding it would
      // wrap the sum. Results of 3 affected rows, a row set and 2 affected rows give 5.
      if (n != static_cast<my_ulonglong>(-1)) sum += n;
    } else {
      QTRY(drain(st));
    }
    mysql_stmt_free_result(st);
    if (!mysql_stmt_more_results(st)) break;
    const int r = mysql_stmt_next_result(st);
    // Above zero is an error, below zero means that no result is left, and zero goes round for the
    // next one.
    if (r > 0) return stmt_error(st);
    if (r < 0) break;
  }
  return sum;
}

core::Result<std::uint64_t> MyConnection::script(const std::string& sql) {
  std::uint64_t sum = 0;
  // The backslash rule is asked once, before the first batch goes out, and holds for splitting the
  // whole script.
  for (std::string_view batch : my_script_batches(sql, !no_backslash_escapes(), kScriptBatch))
    QTRY(run_batch(batch, sum));
  return sum;
}

// One text of statements: their counts added to `sum`; the first failure ends it.
core::Result<void> MyConnection::run_batch(std::string_view sql, std::uint64_t& sum) {
  if (mysql_real_query(m_, sql.data(), sql.size())) return conn_error();
  for (;;) {
    if (MYSQL_RES* r = mysql_use_result(m_)) {
      while (mysql_fetch_row(r)) {
      }
      // mysql_fetch_row returns null both at the end and on an error, so the error number tells
      // them apart; it is read before the result is freed.
      const bool failed = mysql_errno(m_) != 0;
      mysql_free_result(r);
      if (failed) return conn_error();
    } else if (mysql_field_count(m_) == 0) {
      // A null result with no fields is a statement without rows, and its count is added. With
      // fields expected, null means that the result could not be read.
      sum += mysql_affected_rows(m_);
    } else {
      return conn_error();
    }
    const int st = mysql_next_result(m_);
    if (st > 0) return conn_error();
    if (st < 0) break;
  }
  return {};
}

// Preparing is enough to get the column metadata, so no row is read and nothing needs draining.
// The table text goes into the statement as given and must already be quoted as SQL requires.
core::Result<std::set<std::string>> MyConnection::byte_columns(const std::string& table) {
  StmtCloser sc{mysql_stmt_init(m_)};
  MYSQL_STMT* st = sc.st;
  if (!st) return conn_error();
  const std::string sql = "SELECT * FROM " + table;
  if (mysql_stmt_prepare(st, sql.data(), sql.size())) return stmt_error(st);
  std::set<std::string> out;
  MYSQL_RES* meta = mysql_stmt_result_metadata(st);
  if (!meta) return out;
  const MYSQL_FIELD* fields = mysql_fetch_fields(meta);
  for (unsigned k = 0, n = mysql_num_fields(meta); k < n; ++k)
    if (shows_bytes(fields[k])) out.emplace(fields[k].name, fields[k].name_length);
  mysql_free_result(meta);
  return out;
}

core::Result<TextRows> MyConnection::rows(const std::string& sql, const std::vector<std::string>& params,
                                          std::size_t cap) {
  StmtCloser sc{mysql_stmt_init(m_)};
  MYSQL_STMT* st = sc.st;
  if (!st) return conn_error();
  if (mysql_stmt_prepare(st, sql.data(), sql.size())) return stmt_error(st);
  std::vector<MYSQL_BIND> in(params.size());
  std::vector<unsigned long> in_len(params.size());
  // Each bind points at the caller's string and at its slot in in_len. Both vectors have their
  // full size beforehand, so the addresses hold until the statement has run.
  for (std::size_t k = 0; k < params.size(); ++k) {
    std::memset(&in[k], 0, sizeof in[k]);
    in_len[k] = params[k].size();
    in[k].buffer_type = MYSQL_TYPE_STRING;
    in[k].buffer = const_cast<char*>(params[k].data());
    in[k].buffer_length = params[k].size();
    in[k].length = &in_len[k];
  }
  if ((!in.empty() && mysql_stmt_bind_param(st, in.data())) || mysql_stmt_execute(st)) return stmt_error(st);
  TextRows out;
  MYSQL_RES* meta = mysql_stmt_result_metadata(st);
  if (!meta) {
    finish(st);
    return out;
  }
  const unsigned n = mysql_num_fields(meta);
  const MYSQL_FIELD* fields = mysql_fetch_fields(meta);
  std::vector<Column> cols(n);
  std::vector<MYSQL_BIND> binds(n);
  // Binding each column as a string makes the library convert numbers and dates to text, so
  // my_cell is not involved.
  for (unsigned k = 0; k < n; ++k) bind_column(binds[k], cols[k], fields[k], MYSQL_TYPE_STRING);
  // Unlike in select, the fields are not read after binding, so the metadata can go at once.
  mysql_free_result(meta);
  if (mysql_stmt_bind_result(st, binds.data())) return stmt_error(st);
  int rc;
  std::size_t used = 0;
  while ((rc = mysql_stmt_fetch(st)) == 0 || rc == MYSQL_DATA_TRUNCATED) {
    if (!complete_row(st, binds, cols)) break;
    auto& row = out.emplace_back();
    std::size_t bytes = 0;
    for (auto& c : cols) {
      // A null cell adds a default-constructed entry and no bytes, though held_cost still gets the
      // full column count.
      if (c.is_null) {
        row.emplace_back();
        continue;
      }
      bytes += c.length;
      // The bytes are copied because the next fetch overwrites the buffer.
      row.emplace_back(std::string(c.bytes.data(), c.length));
    }
    used += held_cost(n, bytes);
    if (used > cap) return too_big();
  }
  if (rc != MYSQL_NO_DATA) return fetch_error(st);
  finish(st);
  return out;
}

}  // namespace db
