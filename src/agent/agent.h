// The assistant agent: jobs that the service sends through the interface, run on
// this device against the user's stored connections (SSH, SFTP, storage
// transfers, SQL, Redis), each as a task of its own with a deadline, a size
// cap on its result, `agent:job` events and result posts to the service.
//
// The agent keeps no state object: a job lives only in its task. It reaches the
// service through the service library's state and client, and opens its SQL and
// Redis connections through those modules' registries under "agent-{jobId}".
#pragma once

#include <asio/awaitable.hpp>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app.h"
#include "core/decode.h"
#include "core/json.h"
#include "core/record.h"
#include "core/result.h"

namespace devsync {
class ServiceState;
class Client;
}  // namespace devsync
namespace db {
class DbState;
class Conn;
}  // namespace db
namespace redisdb {
struct RedisState;
}

namespace agent {

using core::Json;

// ---------------------------------------------------------------- the job

// The job as the service sends it.
struct AgentJob {
  std::string jobId;
  std::string kind;
  std::optional<std::int64_t> connectionId;
  std::optional<std::string> connectionName;
  Json args;  // null when absent
  std::optional<std::uint64_t> timeoutSeconds;
};
constexpr auto quorin_fields(const AgentJob*) {
  return core::fields("AgentJob", core::req("jobId", &AgentJob::jobId), core::req("kind", &AgentJob::kind),
                      core::def("connectionId", &AgentJob::connectionId),
                      core::def("connectionName", &AgentJob::connectionName), core::def("args", &AgentJob::args),
                      core::def("timeoutSeconds", &AgentJob::timeoutSeconds));
}

// Unknown keys skipped, wrong types and negative time-outs refused; also the
// array form (fields in order, the last four may be left off). Command
// arguments of this record are read the same way.
core::Result<AgentJob> read_job(const Json& j);

// The payload of `agent:job`.
struct JobEvent {
  std::string jobId;
  std::string kind;
  std::optional<std::string> connectionName;
  std::string status;  // running, done, error
  std::string label;
  std::optional<std::string> error;
};
constexpr auto quorin_fields(const JobEvent*) {
  return core::fields("JobEvent", core::req("jobId", &JobEvent::jobId), core::req("kind", &JobEvent::kind),
                      core::opt("connectionName", &JobEvent::connectionName), core::req("status", &JobEvent::status),
                      core::req("label", &JobEvent::label), core::opt("error", &JobEvent::error));
}

// "Asistan: {connection}'da {phrase}".
std::string label(const AgentJob& job);
// The tool's time-out in seconds: 60 when absent, else clamped to 5..3600.
std::uint64_t timeout_of(const AgentJob& job);
// The first `max` Unicode scalar values of a (UTF-8) text.
std::string shorten(std::string_view text, std::size_t max = 500);

// ---------------------------------------------------------------- the result cap

inline constexpr std::size_t kResultLimit = 262144;
// The value, or a cut-down copy, whose compact JSON is at most kResultLimit bytes.
// `dumps`, when given, counts the serialisations made.
Json fit(Json value, std::size_t* dumps = nullptr);
// The length of the compact JSON text of `v` (counted, not built).
std::size_t compact_size(const Json& v);

// ---------------------------------------------------------------- cancellation

// Fired once when a job's deadline passes; the tool's parts register what
// stops them (a statement cancelled at the server, a socket shut). A hook
// added after the firing runs at once. Thread-safe.
class Cancel {
 public:
  using Hook = std::function<void()>;
  // Returns an id for `forget`.
  std::uint64_t on_cancel(Hook h);
  void forget(std::uint64_t id);
  void fire();
  bool fired() const { return fired_.load(); }
  // A flag that the HTTP client honours; set by fire().
  std::shared_ptr<std::atomic<bool>> flag() const { return flag_; }

 private:
  std::mutex mu_;
  std::atomic<bool> fired_{false};
  std::shared_ptr<std::atomic<bool>> flag_ = std::make_shared<std::atomic<bool>>(false);
  std::vector<std::pair<std::uint64_t, Hook>> hooks_;
  std::uint64_t next_ = 1;
};

// Removes the hook when it goes out of scope.
class CancelScope {
 public:
  CancelScope(Cancel& c, Cancel::Hook h) : c_(c), id_(c.on_cancel(std::move(h))) {}
  ~CancelScope() { c_.forget(id_); }
  CancelScope(const CancelScope&) = delete;
  CancelScope& operator=(const CancelScope&) = delete;

 private:
  Cancel& c_;
  std::uint64_t id_;
};

// ---------------------------------------------------------------- what a job works with

struct Env {
  core::App* app = nullptr;
  std::shared_ptr<devsync::ServiceState> sync;
  std::shared_ptr<db::DbState> db;
  std::shared_ptr<Cancel> cancel = std::make_shared<Cancel>();
};

// The service client and address, taken under the sync state's lock (and
// released before any request). The tool's client is aborted by the job's Cancel.
core::Result<devsync::Client> service_client(const Env& env);
core::Result<devsync::Client> tool_client(const Env& env);

// The running/done/error post. 2xx is success; else "sonuç gönderilemedi: HTTP {}".
// `status` receives the answer's status code when an answer came.
asio::awaitable<core::Result<void>> post_result(const Env& env, const std::string& job_id, const Json& body,
                                                long* status = nullptr);

// The access settings this device saved for itself (`agent_device_put` of its
// own id, answered 2xx), kept in the data folder.
void keep_access(const core::App& app, devsync::ServiceState& sync, std::int64_t device_id, const Json& body);
// Why those settings refuse `job` (access off, or its connection not among the
// allowed ones); none when they allow it or nothing was saved here.
std::optional<std::string> access_refusal(const core::App& app, devsync::ServiceState& sync, const AgentJob& job);

// The whole job: events, posts, the tool under its deadline. Ends after its
// last event; returns nothing to anybody.
asio::awaitable<void> handle_job(Env env, AgentJob job);

// ---------------------------------------------------------------- stored connections

// A stored connection: its data (the record's connectionData, parsed when it is
// JSON text) and the whole record, looked up in that order.
struct Conn {
  Json data;
  Json record;

  bool b(const char* key) const;
  std::optional<std::int64_t> n(const char* key) const;
  std::optional<std::string> s(const char* key) const;
  const Json* find(const char* key) const;
};
Conn make_conn(Json record);

// GET /api/connections/{id}: "İşte bağlantı yok", "Bağlantı bilgisi alınamadı (HTTP {})".
asio::awaitable<core::Result<Conn>> get_conn(const Env& env, std::optional<std::int64_t> connection_id);

// Integers: a JSON integer in signed 64 bits or a text of one ("+7", "-3").
std::optional<std::int64_t> int_of(const Json& v);
std::optional<std::int64_t> arg_n(const Json& args, const char* key);
// A JSON text (also empty), else nothing.
std::optional<std::string> arg_s(const Json& args, const char* key);
// A stored port: 0..65535, else "Geçersiz port: {}"; `fallback` when absent.
core::Result<std::uint16_t> port_of(const Conn& c, std::uint16_t fallback);

// ---------------------------------------------------------------- tools

// Picks the route by the kind's prefix and runs the tool.
asio::awaitable<core::Result<Json>> run(const Env& env, const AgentJob& job);

// The SSH route: ssh_exec, the SFTP file tools and the storage transfers.
asio::awaitable<core::Result<Json>> run_ssh(const Env& env, const AgentJob& job, const Conn& conn);

// The Redis tools on the job's temporary session.
asio::awaitable<core::Result<Json>> run_redis(const std::string& kind, const Json& args, redisdb::RedisState& st,
                                              const std::string& session_id);
// A command line as arguments: quotes group, backslash escapes inside quotes.
std::vector<std::string> split_cmd(std::string_view text);

// The database tools on the job's temporary session.
struct DbJob {
  std::string kind;
  Json args;
  std::string session_id;
  bool mysql = false;
  std::string database;
  std::uint64_t timeout_s = 60;  // the job's
};
asio::awaitable<core::Result<Json>> run_db(db::DbState& st, const DbJob& job);
// The read guard of jobs without `write`: a listed first word, and nothing whose
// effect a rolled-back read-only transaction would not undo.
bool read_only_text(std::string_view sql, bool mysql);
// Every name the text uses, in lower case and unquoted (MySQL's double-quoted
// strings too, names under ANSI_QUOTES), read both ways a backslash may be.
std::vector<std::string> sql_names(std::string_view sql, bool mysql);
// Whether a read text reaches code stored in the database, by name or through
// the views it names: true refuses the job. The server's catalog is asked.
asio::awaitable<core::Result<bool>> reaches_stored_code(const db::Conn& c, const std::string& sql, bool mysql);

// The storage transfers (file bytes to and from the user's storage).
// The part of `path` after its last "/", "dosya" when empty.
std::string upload_name(std::string_view path);
// The Content-Disposition form of a file name: `"` and `\` escaped, CR and LF percent-encoded.
std::string disposition_name(std::string_view name);

}  // namespace agent
