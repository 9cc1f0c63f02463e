#include "db/pg_conn.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "core/log.h"
#include "db/pg_link.h"

namespace db {

namespace {

// Reads kept prepared per connection, by text (of at most kPreparedTextMax bytes).
constexpr std::size_t kPreparedMax = 32;
constexpr std::size_t kPreparedTextMax = 16 * 1024;

std::string trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ' || s.back() == '\r')) s.pop_back();
  std::size_t b = 0;
  while (b < s.size() && (s[b] == ' ' || s[b] == '\n')) ++b;
  return s.substr(b);
}

bool contains(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }

// libpq reports connect failures as text only; the server's FATAL line carries
// its message, and the SQLSTATEs worth a retry (53300, 57P03) are known by it.
Opened connect_failure(const std::string& msg) {
  Opened o;
  auto fatal = msg.rfind("FATAL:  ");
  if (fatal != std::string::npos) {
    std::string server = trim(msg.substr(fatal + 8));
    if (auto nl = server.find('\n'); nl != std::string::npos) server.resize(nl);
    const bool busy = contains(server, "too many clients") || contains(server, "too many connections") ||
                      contains(server, "remaining connection slots are reserved") ||
                      contains(server, "the database system is starting up") ||
                      contains(server, "the database system is not yet accepting connections") ||
                      contains(server, "the database system is not accepting connections") ||
                      contains(server, "the database system is in recovery mode") ||
                      contains(server, "the database system is shutting down");
    o.error = core::fail(busy ? core::Code::refused : core::Code::other, "error returned from database: " + server);
    return o;
  }
  std::string reason = trim(msg);
  if (auto f = reason.rfind("failed: "); f != std::string::npos) reason = reason.substr(f + 8);
  if (auto nl = reason.find('\n'); nl != std::string::npos) reason.resize(nl);
  if (contains(reason, "Connection refused") || contains(reason, std::strerror(ECONNREFUSED))) {
    o.error = core::fail(core::Code::refused, "error communicating with database: " + reason);
  } else if (contains(reason, "SSL") || contains(reason, "certificate")) {
    o.error = core::fail("error occurred while attempting to establish a TLS connection: " + reason);
  } else {
    o.error = core::fail(core::Code::network, "error communicating with database: " + reason);
  }
  return o;
}

// libpq fills every setting a connect does not give from the process
// environment (PGPASSWORD, PGHOST, PGSERVICE, PGTZ ...), even the empty password,
// which it takes for none. Only the TLS, application-name and server-option
// variables may speak for the user here, so the others are removed before main()
// starts any thread that could read the environment at the same time.
const bool kForeignPgEnvironmentRemoved = [] {
  static constexpr std::string_view kKept[] = {"PGSSLMODE", "PGSSLROOTCERT", "PGSSLCERT",
                                               "PGSSLKEY",  "PGAPPNAME",     "PGOPTIONS"};
  std::vector<std::string> foreign;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    std::string_view name = entry.substr(0, entry.find('='));
    if (name.starts_with("PG") && std::find(std::begin(kKept), std::end(kKept), name) == std::end(kKept))
      foreign.emplace_back(name);
  }
  for (const auto& name : foreign) unsetenv(name.c_str());
  return true;
}();

// The built-in types whose JSON rendering by the server's to_json is their
// text output, as it stands or as a string, and how; any other (dates and
// times, arrays, records, types of the database's own) is rendered by the
// server. A domain's columns come as its base type.
struct TypeCell {
  Oid type;
  ResultText::TextCell kind;
};
constexpr TypeCell kTextCells[] = {
    {16, ResultText::TextCell::boolean},                                         // bool
    {20, ResultText::TextCell::number},   {21, ResultText::TextCell::number},    // int8 int2
    {23, ResultText::TextCell::number},   {700, ResultText::TextCell::number},   // int4 float4
    {701, ResultText::TextCell::number},  {1700, ResultText::TextCell::number},  // float8 numeric
    {114, ResultText::TextCell::json},    {3802, ResultText::TextCell::json},    // json jsonb
    {18, ResultText::TextCell::string},   {19, ResultText::TextCell::string},    // "char" name
    {25, ResultText::TextCell::string},   {1042, ResultText::TextCell::string},  // text bpchar
    {1043, ResultText::TextCell::string}, {2950, ResultText::TextCell::string},  // varchar uuid
    {17, ResultText::TextCell::string},   {26, ResultText::TextCell::string},    // bytea oid
    {142, ResultText::TextCell::string},  {650, ResultText::TextCell::string},   // xml cidr
    {869, ResultText::TextCell::string},  {829, ResultText::TextCell::string},   // inet macaddr
    {1083, ResultText::TextCell::string}, {1266, ResultText::TextCell::string},  // time timetz
    {1186, ResultText::TextCell::string}, {790, ResultText::TextCell::string},   // interval money
};

std::optional<ResultText::TextCell> text_cell(Oid type) {
  for (const auto& t : kTextCells)
    if (t.type == type) return t.kind;
  return std::nullopt;
}

std::uint64_t count_of(PGresult* r) {
  const char* t = PQcmdTuples(r);
  std::uint64_t n = 0;
  if (t && *t) std::from_chars(t, t + std::strlen(t), n);
  return n;
}

}  // namespace

core::Result<void> no_nul(const std::string& text) {
  if (text.find('\0') != std::string::npos) return core::fail("SQL metni NUL (U+0000) karakteri içeremez");
  return {};
}

void NoticeLog::attach(PGconn* c, void* self) { PQsetNoticeReceiver(c, &NoticeLog::receive, self); }

void NoticeLog::receive(void* self, const PGresult* r) { static_cast<NoticeLog*>(self)->take(r); }

void NoticeLog::take(const PGresult* r) {
  const auto now = std::chrono::steady_clock::now();
  if (now - window_ >= kNoticeWindow) {
    if (dropped_) core::log::info("db", "db: {} sunucu bildirimi daha yazılmadı", dropped_);
    window_ = now;
    shown_ = 0;
    dropped_ = 0;
  }
  if (shown_ >= kNoticesPerWindow) {
    ++dropped_;
    return;
  }
  ++shown_;
  const char* severity = PQresultErrorField(r, PG_DIAG_SEVERITY);
  const char* text = PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY);
  core::log::info("db", "db: sunucu bildirimi: {}: {}", printable(severity ? severity : "NOTICE", 32),
                  printable(text ? text : "", kNoticeTextMax));
}

NoticeLog::~NoticeLog() {
  if (dropped_) core::log::info("db", "db: {} sunucu bildirimi daha yazılmadı", dropped_);
}

std::string printable(std::string_view text, std::size_t max) {
  std::string out;
  std::size_t n = std::min(text.size(), max);
  // Cut at a character's start, not inside a UTF-8 sequence.
  while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xc0) == 0x80) --n;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
    if (c < 0x20 || c == 0x7f) {
      out += fmt::format("\\x{:02x}", c);
    } else if (c == 0xc2 && next >= 0x80 && next <= 0x9f) {
      // C1 controls (U+0080 to U+009F): a terminal takes U+009B for an escape too.
      out += fmt::format("\\u{:04x}", next);
      ++i;
    } else {
      out.push_back(char(c));
    }
  }
  if (text.size() > max) out += "…";
  return out;
}

Opened PgConnection::open(const ServerParams& p, std::chrono::milliseconds budget) {
  const auto secs = std::max<long long>(2, (budget.count() + 999) / 1000);
  const std::string timeout = std::to_string(secs);
  // PGOPTIONS stays usable; the session settings the decoding relies on come last.
  std::string options;
  if (const char* env = std::getenv("PGOPTIONS")) options = std::string(env) + " ";
  options += "-c DateStyle=ISO,MDY -c TimeZone=UTC";
  // An empty password must stay empty: no password file is consulted.
  const char* keys[] = {"host",     "port",     "dbname",          "user",
                        "password", "passfile", "connect_timeout", "client_encoding",
                        "options",  nullptr};
  const char* vals[] = {p.host.c_str(),     p.port.c_str(), p.database.c_str(), p.user.c_str(),
                        p.password.c_str(), "/dev/null",    timeout.c_str(),    "UTF8",
                        options.c_str(),    nullptr};
  for (const std::string* s : {&p.host, &p.database, &p.user, &p.password})
    if (s->find('\0') != std::string::npos)
      return Opened{nullptr,
                    core::fail(core::Code::invalid_argument, "error communicating with database: text holds U+0000")};
  auto notices = std::make_unique<NoticeLog>();
  PgStart start = pg_start(keys, vals, budget, &NoticeLog::attach, notices.get(), p.loopback_passwords);
  PGconn* c = start.conn;
  if (!c) return Opened{nullptr, core::fail("error communicating with database: out of memory")};
  if (!start.refused.empty() || start.timed_out) {
    Opened o{nullptr, start.timed_out
                          ? core::fail(core::Code::network, "error communicating with database: timeout expired")
                          : core::fail(core::Code::denied, start.refused)};
    PQfinish(c);
    return o;
  }
  if (PQstatus(c) != CONNECTION_OK) {
    // libpq sends no empty password: it gives up before the server can judge
    // one. The server refuses an empty password whatever the stored one is, so
    // that refusal is the answer.
    if (p.password.empty() && PQconnectionNeedsPassword(c)) {
      Opened o{nullptr,
               core::fail(core::Code::denied,
                          "error returned from database: password authentication failed for user \"{}\"", PQuser(c))};
      PQfinish(c);
      return o;
    }
    Opened o = connect_failure(PQerrorMessage(c));
    PQfinish(c);
    return o;
  }
  return Opened{std::shared_ptr<Connection>(new PgConnection(c, std::move(notices))), {}};
}

PgConnection::PgConnection(PGconn* c, std::unique_ptr<NoticeLog> notices)
    : Driver(Dialect::postgres), c_(c), cancel_(PQgetCancel(c)), notices_(std::move(notices)) {}

PgConnection::~PgConnection() {
  if (cancel_) PQfreeCancel(cancel_);
  PQfinish(c_);
}

bool PgConnection::ping() {
  if (broken_ || PQstatus(c_) != CONNECTION_OK) return false;
  PGresult* r = PQexec(c_, "");
  bool ok = r && PQresultStatus(r) == PGRES_EMPTY_QUERY;
  PQclear(r);
  if (!ok || PQstatus(c_) != CONNECTION_OK) broken_ = true;
  return !broken_;
}

void PgConnection::cancel() {
  {
    std::lock_guard lk(out_mu_);
    if (out_) out_->cancel();
  }
  char buf[256];
  if (cancel_) PQcancel(cancel_, buf, sizeof buf);
}

bool PgConnection::in_transaction() const { return PQtransactionStatus(c_) != PQTRANS_IDLE; }

core::Error PgConnection::link_error() {
  broken_ = true;
  return core::fail("error communicating with database: {}", trim(PQerrorMessage(c_)));
}

core::Error PgConnection::result_error(PGresult* r) {
  const char* state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
  sqlstate_ = state ? state : "";
  if (PQstatus(c_) != CONNECTION_OK) return link_error();
  const char* primary = PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY);
  if (primary) return core::fail("error returned from database: {}", primary);
  return core::fail("encountered unexpected or invalid data: {}", trim(PQresultErrorMessage(r)));
}

core::Result<std::uint64_t> PgConnection::drain(const std::function<bool(const PGresult*)>* row) {
  PQsetSingleRowMode(c_);
  std::optional<core::Error> err;
  std::uint64_t sum = 0;
  while (PGresult* r = PQgetResult(c_)) {
    switch (PQresultStatus(r)) {
      case PGRES_SINGLE_TUPLE:
        if (row && !err && !(*row)(r)) {
          PQclear(r);
          // The rest is not read: the connection is closed instead of drained.
          broken_ = true;
          return core::fail(kResultTooBig);
        }
        break;
      case PGRES_COMMAND_OK:
      case PGRES_TUPLES_OK:
        if (!err) sum += count_of(r);
        break;
      case PGRES_EMPTY_QUERY: break;
      case PGRES_COPY_IN: PQputCopyEnd(c_, "COPY FROM STDIN is not supported here"); break;
      case PGRES_COPY_OUT: {
        char* buf = nullptr;
        while (PQgetCopyData(c_, &buf, 0) > 0) PQfreemem(buf);
        break;
      }
      case PGRES_COPY_BOTH: PQclear(r); return link_error();
      default:
        if (!err) err = result_error(r);
        break;
    }
    PQclear(r);
    if (broken_) break;
  }
  if (!err && PQstatus(c_) != CONNECTION_OK) err = link_error();
  if (err) return std::move(*err);
  return sum;
}

core::Result<std::optional<PgConnection::TextColumns>> PgConnection::text_columns(const std::string& star,
                                                                                  std::string& name) {
  QTRY(no_nul(star));
  // Kept only outside a transaction: one that fails inside it would end it.
  const bool keep = PQtransactionStatus(c_) == PQTRANS_IDLE && star.size() <= kPreparedTextMax;
  reused_ = false;
  if (keep) {
    for (auto it = prepared_.begin(); it != prepared_.end(); ++it) {
      if (it->text != star) continue;
      prepared_.splice(prepared_.begin(), prepared_, it);
      name = it->name;
      reused_ = true;
      return it->cols;
    }
  }
  name = keep ? "quorin_read_" + std::to_string(++last_name_) : "";
  if (keep && prepared_.size() >= kPreparedMax) {
    unused_.push_back(prepared_.back().name);
    prepared_.pop_back();
  }
  // One flight: prepared, described, synced; the statements let go follow
  // behind a sync of their own, so that their failure changes nothing here.
  if (!PQenterPipelineMode(c_)) return link_error();
  bool sent = PQsendPrepare(c_, name.c_str(), star.c_str(), 0, nullptr) && PQsendDescribePrepared(c_, name.c_str()) &&
              PQpipelineSync(c_);
  const bool dropping = !unused_.empty();
  for (const auto& old : unused_)
    sent = sent && PQsendQueryParams(c_, ("DEALLOCATE " + old).c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0);
  unused_.clear();
  if (dropping) sent = sent && PQpipelineSync(c_);
  if (!sent) return link_error();
  std::optional<core::Error> err;
  std::optional<TextColumns> cols;
  bool described = false;
  // The results of the first part: the prepare's, then the description.
  for (int syncs = 0, seen = 0; syncs < (dropping ? 2 : 1);) {
    PGresult* r = PQgetResult(c_);
    if (!r) {
      if (PQstatus(c_) != CONNECTION_OK) return link_error();
      continue;
    }
    const auto status = PQresultStatus(r);
    if (status == PGRES_PIPELINE_SYNC) {
      ++syncs;
    } else if (syncs == 0 && ++seen == 1 && status != PGRES_COMMAND_OK) {
      err = result_error(r);
    } else if (syncs == 0 && seen == 2 && status == PGRES_COMMAND_OK) {
      described = true;
      TextColumns c;
      const int n = PQnfields(r);
      for (int i = 0; i < n; ++i) {
        const auto kind = text_cell(PQftype(r, i));
        if (!kind) break;
        c.names.emplace_back(PQfname(r, i));
        c.kinds.push_back(*kind);
      }
      if (n > 0 && c.kinds.size() == std::size_t(n)) cols = std::move(c);
    }
    PQclear(r);
  }
  if (!PQexitPipelineMode(c_)) return link_error();
  if (err) return std::move(*err);
  if (!described) return core::fail("encountered unexpected or invalid data: the statement was not described");
  if (keep) prepared_.push_front(Prepared{star, name, cols});
  return cols;
}

bool PgConnection::forget_stale() {
  if (!reused_) return false;
  reused_ = false;
  // 26000: the session let its statements go (DEALLOCATE, DISCARD).
  if (sqlstate_ == "26000") {
    prepared_.clear();
    return true;
  }
  // 0A000: the columns changed (the cached plan must not change result type).
  if (sqlstate_ != "0A000" || prepared_.empty()) return false;
  unused_.push_back(prepared_.front().name);
  prepared_.pop_front();
  return true;
}

core::Result<void> PgConnection::select(const std::string& sql, const ReadShape& shape, ResultText& out,
                                        std::uint64_t& count) {
  count = 0;
  std::size_t used = 0;
  struct Handing {
    PgConnection& self;
    explicit Handing(PgConnection& s, core::AnswerParts* out) : self(s) {
      std::lock_guard lk(self.out_mu_);
      self.out_ = out;
    }
    ~Handing() {
      std::lock_guard lk(self.out_mu_);
      self.out_ = nullptr;
    }
    Handing(const Handing&) = delete;
    Handing& operator=(const Handing&) = delete;
  } handing(*this, shape.out);
  if (!shape.plain) {
    // Rows of types whose JSON is their text are made here from that text,
    // which spares the server its rendering (most of its time); the same
    // subquery, so the statement is refused as the rendered one would be.
    std::string name;
    auto cols = text_columns("SELECT * FROM (" + sql + ") _q", name);
    if (!cols) return std::move(cols).take_error();
    if (*cols) {
      out.plan_text_cells((*cols)->names, std::move((*cols)->kinds));
      if (!PQsendQueryPrepared(c_, name.c_str(), 0, nullptr, nullptr, nullptr, 0)) return link_error();
      const std::function<bool(const PGresult*)> row = [&](const PGresult* res) {
        ++count;
        if (out.row_count() >= shape.keep) return true;
        const std::size_t length = out.text_cells_row([&](std::size_t i) -> std::optional<std::string_view> {
          const int c = int(i);
          if (PQgetisnull(res, 0, c)) return std::nullopt;
          return std::string_view(PQgetvalue(res, 0, c), std::size_t(PQgetlength(res, 0, c)));
        });
        // about what the server's rendering of the row would have held
        used += held_cost(1, length);
        return used <= shape.cap && out.hand_on();
      };
      auto r = drain(&row);
      // A kept statement gone stale fails before it runs: prepared afresh.
      if (!r && count == 0 && forget_stale()) return select(sql, shape, out, count);
      if (!r) return std::move(r).take_error();
      return {};
    }
  }
  const std::string text = shape.plain ? sql : "SELECT to_json(_q)::text AS _row FROM (" + sql + ") _q";
  return each_row(text, [&](const PGresult* res) {
    ++count;
    if (out.row_count() >= shape.keep) return true;
    const int n = PQnfields(res);
    if (shape.plain) {
      if (out.row_count() == 0) {
        std::vector<std::string> names;
        names.reserve(std::size_t(n));
        for (int i = 0; i < n; ++i) names.emplace_back(PQfname(res, i));
        out.plan_cells(names);
      }
      std::size_t bytes = 0;
      for (int i = 0; i < n; ++i) bytes += std::size_t(PQgetlength(res, 0, i));
      used += held_cost(std::size_t(n), bytes);
      out.cells_row([&](std::size_t i) {
        const int c = int(i);
        return PQgetisnull(res, 0, c)
                   ? core::Json(nullptr)
                   : core::Json(std::string(PQgetvalue(res, 0, c), std::size_t(PQgetlength(res, 0, c))));
      });
    } else if (n > 0) {
      const std::size_t len = std::size_t(PQgetlength(res, 0, 0));
      used += held_cost(1, len);
      out.json_row(std::string_view(PQgetvalue(res, 0, 0), PQgetisnull(res, 0, 0) ? 0 : len));
    }
    return used <= shape.cap && out.hand_on();
  });
}

core::Result<void> PgConnection::each_row(const std::string& sql, const std::function<bool(const PGresult*)>& row) {
  QTRY(no_nul(sql));
  if (!PQsendQueryParams(c_, sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0)) return link_error();
  auto r = drain(&row);
  if (!r) return std::move(r).take_error();
  return {};
}

core::Result<std::uint64_t> PgConnection::exec(const std::string& sql) {
  QTRY(no_nul(sql));
  if (!PQsendQueryParams(c_, sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0)) return link_error();
  return drain(nullptr);
}

core::Result<std::uint64_t> PgConnection::script(const std::string& sql) {
  QTRY(no_nul(sql));
  if (!PQsendQuery(c_, sql.c_str())) return link_error();
  return drain(nullptr);
}

core::Result<TextRows> PgConnection::rows(const std::string& sql, const std::vector<std::string>& params,
                                          std::size_t cap) {
  QTRY(no_nul(sql));
  std::vector<const char*> vals;
  for (const auto& p : params) {
    QTRY(no_nul(p));
    vals.push_back(p.c_str());
  }
  if (!PQsendQueryParams(c_, sql.c_str(), int(vals.size()), nullptr, vals.data(), nullptr, nullptr, 0))
    return link_error();
  // Row by row, as a read goes: the whole result is never held by libpq.
  TextRows out;
  std::size_t used = 0;
  const std::function<bool(const PGresult*)> row = [&](const PGresult* r) {
    const int m = PQnfields(r);
    auto& cells = out.emplace_back();
    std::size_t bytes = 0;
    for (int k = 0; k < m; ++k) {
      if (PQgetisnull(r, 0, k)) {
        cells.emplace_back();
        continue;
      }
      const auto len = std::size_t(PQgetlength(r, 0, k));
      bytes += len;
      cells.emplace_back(std::string(PQgetvalue(r, 0, k), len));
    }
    used += held_cost(std::size_t(m), bytes);
    return used <= cap;
  };
  auto done = drain(&row);
  if (!done) return std::move(done).take_error();
  return out;
}

}  // namespace db
