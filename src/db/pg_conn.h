// The PostgreSQL driver on libpq. Rows are read one by one as they arrive
// (single-row mode); a read's rows come rendered by the server as JSON.
#pragma once

#include <libpq-fe.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "db/driver.h"

namespace db {

// Where a connection's notices (NOTICE, WARNING, INFO ... from the server) go:
// the application's log, escaped, and at most kNoticesPerWindow of them in each
// kNoticeWindow (the others counted), never libpq's default printer on stderr.
class NoticeLog {
 public:
  NoticeLog() = default;
  NoticeLog(const NoticeLog&) = delete;
  NoticeLog& operator=(const NoticeLog&) = delete;
  ~NoticeLog();
  // Set as `c`'s notice receiver; `self` is the NoticeLog, kept alive with `c`.
  static void attach(PGconn* c, void* self);

 private:
  static void receive(void* self, const PGresult* r);
  void take(const PGresult* r);

  std::chrono::steady_clock::time_point window_{};
  std::size_t shown_ = 0;
  std::uint64_t dropped_ = 0;
};

inline constexpr std::size_t kNoticesPerWindow = 20;
inline constexpr std::chrono::seconds kNoticeWindow{10};
inline constexpr std::size_t kNoticeTextMax = 1000;

// A server's text for one log line: control characters (C0, DEL and C1) as
// escapes, at most `max` bytes of it.
std::string printable(std::string_view text, std::size_t max);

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
  PgConnection(PGconn* c, std::unique_ptr<NoticeLog> notices);
  // Extended protocol, no parameters: each row's result (one row, every column)
  // handed to `row` as it arrives; `row` answering false gives the connection up
  // with kResultTooBig.
  core::Result<void> each_row(const std::string& sql, const std::function<bool(const PGresult*)>& row);
  // The names and cell kinds of the columns `star` (a read wrapped as
  // SELECT * FROM (…) _q) answers, prepared as the statement `name` (prepared
  // and described in one flight, the first time a text is read outside a
  // transaction; kept by text from then on); none when a column's type is one
  // the server must render (or there is none).
  struct TextColumns {
    std::vector<std::string> names;
    std::vector<ResultText::TextCell> kinds;
  };
  core::Result<std::optional<TextColumns>> text_columns(const std::string& star, std::string& name);
  struct Prepared {
    std::string text, name;
    std::optional<TextColumns> cols;
  };
  // After a kept statement failed before it ran (gone, or its columns
  // changed): forgets it, and whether it is to be prepared afresh.
  bool forget_stale();
  std::list<Prepared> prepared_;     // the most recent first
  std::vector<std::string> unused_;  // let go with the next prepare
  std::uint64_t last_name_ = 0;
  bool reused_ = false;   // the last text_columns answered a kept statement
  std::string sqlstate_;  // of the last result_error
  core::Error result_error(PGresult* r);
  core::Error link_error();
  core::Result<std::uint64_t> drain(const std::function<bool(const PGresult*)>* row);

  PGconn* c_;
  PGcancel* cancel_;
  // The hand-over a running read waits on, which a cancel stops.
  std::mutex out_mu_;
  core::AnswerParts* out_ = nullptr;
  // Outlives c_: PQfinish may still report notices.
  std::unique_ptr<NoticeLog> notices_;
};

// Refuses a text holding U+0000: libpq would cut the statement there.
core::Result<void> no_nul(const std::string& text);

}  // namespace db
