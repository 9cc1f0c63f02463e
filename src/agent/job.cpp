// One job from start to end: the record, its label, the deadline around the
// tool, the result posts and the `agent:job` events.
#include <fmt/format.h>

#include <algorithm>
#include <exception>

#include "agent/agent.h"
#include "core/async_event.h"
#include "core/http.h"
#include "core/json_read.h"
#include "core/log.h"
#include "core/runtime.h"
#include "core/text.h"
#include "service/service.h"

namespace agent {

// Carries one job from its JSON record to a posted final status. handle_job checks device access,
// posts "running", then starts run_tool as a separate task and waits for it until the deadline;
// the two tasks meet only in a shared Outcome. When time runs out, Cancel reaches the tool through
// a flag and registered hooks. A refusal, a tool failure and a time-out all become the same kind
// of failed result, so one closing branch posts and announces them.
core::Result<AgentJob> read_job(const Json& j) { return core::read_fields<AgentJob>(j); }

std::string label(const AgentJob& job) {
  static const std::pair<const char*, const char*> phrases[] = {
      {"ssh_exec", "komut çalıştırıyor"},
      {"sftp_list", "klasör listeliyor"},
      {"sftp_read", "dosya okuyor"},
      {"sftp_write", "dosya yazıyor"},
      {"sftp_mkdir", "klasör oluşturuyor"},
      {"sftp_delete", "siliyor"},
      {"sftp_rename", "yeniden adlandırıyor"},
      {"sftp_fetch", "dosya alıyor"},
      {"sftp_put", "dosya gönderiyor"},
      {"db_query", "sorgu çalıştırıyor"},
      {"db_tables", "şemaya bakıyor"},
      {"db_columns", "şemaya bakıyor"},
      {"redis_keys", "Redis'e bakıyor"},
      {"redis_get", "Redis'e bakıyor"},
      {"redis_command", "Redis komutu çalıştırıyor"},
  };
  // Stays in place for a kind the table lacks. A redis_get job without a connection name gives
  // "Asistan: bağlantı'da Redis'e bakıyor".
  const char* phrase = "iş yapıyor";
  for (auto& [kind, p] : phrases)
    if (job.kind == kind) phrase = p;
  return fmt::format("Asistan: {}'da {}", job.connectionName.value_or("bağlantı"), phrase);
}

std::uint64_t timeout_of(const AgentJob& job) {
  if (!job.timeoutSeconds) return 60;
  // A requested 2 becomes 5 and 7200 becomes 3600; only a missing value gives 60. sql_route
  // derives the server's statement limit from this same number, so both follow a change here.
  return std::clamp<std::uint64_t>(*job.timeoutSeconds, 5, 3600);
}

std::string shorten(std::string_view text, std::size_t max) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // `max` counts characters, not bytes, and the cut falls just before a lead byte. With max 2,
    // "aşk" (four bytes) is cut at byte 3, where the count is already 2, and gives "aş".
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;  // inside a character
    if (chars++ == max) return std::string(text.substr(0, i));
  }
  return std::string(text);
}

// ---------------------------------------------------------------- cancellation

std::uint64_t Cancel::on_cancel(Hook h) {
  {
    std::lock_guard lk(mu_);
    if (!fired_) {
      hooks_.emplace_back(next_, std::move(h));
      return next_++;
    }
  }
  // Already fired: the hook runs at once in the caller, so a late registration still takes effect.
  // The lock is released by then, and 0 is returned because nothing was stored.
  h();
  return 0;
}

void Cancel::forget(std::uint64_t id) {
  std::lock_guard lk(mu_);
  // Finds nothing once fire has taken the hooks, and does not wait for one that is running; a hook
  // should therefore own what it captures.
  std::erase_if(hooks_, [id](auto& e) { return e.first == id; });
}

void Cancel::fire() {
  std::vector<std::pair<std::uint64_t, Hook>> run;
  {
    std::lock_guard lk(mu_);
    if (fired_) return;
    fired_ = true;
    flag_->store(true);
    // Taken out under the lock and run after it, so a hook does not run while mu_ is held. The
    // early return above means a second fire runs nothing, and the flag is already set when the
    // first hook starts.
    run.swap(hooks_);
  }
  for (auto& [id, h] : run) h();
}

// ---------------------------------------------------------------- posts

core::Result<devsync::Client> service_client(const Env& env) { return env.sync->client(); }

core::Result<devsync::Client> tool_client(const Env& env) {
  auto c = service_client(env);
  // Ties the tool's requests to the deadline. post_result uses service_client without this flag,
  // because the time-out error is posted after the flag has been set.
  if (c) c->set_cancel(env.cancel->flag());
  return c;
}

asio::awaitable<core::Result<void>> post_result(const Env& env, const std::string& job_id, const Json& body,
                                                long* status) {
  auto c = service_client(env);
  if (!c) co_return std::move(c).take_error();
  auto req = c->request("POST", "/api/device-agent/jobs/" + core::percent_encode(job_id) + "/result");
  req.headers.emplace_back("Content-Type", "application/json");
  // Tool output may hold invalid UTF-8, on which a strict dump throws; here the bad bytes are
  // replaced instead.
  req.body = body.dump(-1, ' ', false, Json::error_handler_t::replace);
  auto r = co_await core::http::fetch(std::move(req));
  if (!r) co_return std::move(r).take_error();
  // Written before the success check, so the caller can tell a refusal from other failures.
  // Without a response the caller's value stays as it was.
  if (status) *status = r->status;
  if (!r->success()) co_return core::fail("sonuç gönderilemedi: HTTP {}", r->status);
  co_return core::Result<void>{};
}

namespace {

// Where the tool task leaves its outcome for the job task.
struct Outcome {
  // Shared by both tasks: after a time-out the tool may still finish and write here, when
  // handle_job has long moved on.
  std::mutex mu;
  std::optional<core::Result<Json>> value;
  std::shared_ptr<core::AsyncEvent> done;
};

asio::awaitable<void> run_tool(Env env, std::shared_ptr<const AgentJob> job, std::shared_ptr<Outcome> out) {
  std::optional<core::Result<Json>> r;
  try {
    r.emplace(co_await run(env, *job));
  } catch (const std::exception& e) {
    // An exception has to become a result; if it escaped, `done` would not be set and the job
    // would wait out its whole deadline.
    r.emplace(core::fail("{}", e.what()));
  }
  {
    std::lock_guard lk(out->mu);
    // Stored before the event is set, since the waiter reads the value as soon as it wakes.
    out->value = std::move(r);
  }
  out->done->set();
}

void send_event(const Env& env, const AgentJob& job, const std::string& label, const char* status,
                std::optional<std::string> error) {
  JobEvent ev{job.jobId, job.kind, job.connectionName, status, label, std::move(error)};
  // A failure to notify the interface must not end the job, so it is swallowed.
  try {
    env.app->emit("agent:job", Json(ev));
  } catch (...) {
  }
}

bool refused(long status) { return status == 401 || status == 403 || status == 404; }

}  // namespace

asio::awaitable<void> handle_job(Env env, AgentJob job) {
  const std::string text = label(job);
  send_event(env, job, text, "running", std::nullopt);
  core::log::info("agent", "ajan {}: {} işi başladı ({})", job.jobId, job.kind,
                  job.connectionName.value_or("bağlantı yok"));

  // Empty means the tool may still run; once a refusal fills it, the later steps are skipped and
  // the closing branch reports it.
  std::optional<core::Result<Json>> outcome;
  // What this device last allowed holds besides the service's own check.
  if (auto refusal = access_refusal(*env.app, *env.sync, job))
    outcome.emplace(core::fail(core::Code::denied, "{}", *refusal));
  // Remains 0 when no response arrives, which `refused` does not match: a network error or a 500
  // is logged and the tool runs anyway.
  long status = 0;
  Json start = Json::object();
  start["status"] = "running";
  core::Result<void> running;
  if (!outcome) running = co_await post_result(env, job.jobId, start, &status);
  if (!running) {
    core::log::warn("agent", "ajan {}: {}", job.jobId, running.error());
    // The service does not know this job for this device, or does not allow it:
    // nothing runs on a job nobody stands behind.
    if (refused(status)) outcome.emplace(core::fail(running.code(), "{}", running.error()));
  }

  const std::uint64_t t = timeout_of(job);
  // A tool's own failure can quote what it was given (a database echoes a
  // value it refused): the log names only the failures that are ours.
  bool tool_failed = false;
  if (!outcome) {
    auto out = std::make_shared<Outcome>();
    out->done = core::AsyncEvent::create(co_await asio::this_coro::executor);
    core::spawn(run_tool(env, std::make_shared<const AgentJob>(job), out));
    bool in_time = co_await out->done->wait(std::chrono::seconds(t));
    if (in_time) {
      std::lock_guard lk(out->mu);
      outcome = std::move(out->value);
      tool_failed = !outcome->ok();
    } else {
      // Without this the tool would go on after its job was reported as failed. Its late result
      // stays unread in Outcome.
      env.cancel->fire();
      outcome.emplace(core::fail(core::Code::timeout, "Zaman aşımı ({} sn)", t));
    }
  }

  if (outcome->ok()) {
    Json body = Json::object();
    body["status"] = "done";
    body["result"] = fit(std::move(**outcome));
    // A failed post is only logged; the "done" event still goes out, as the tool itself succeeded.
    if (auto r = co_await post_result(env, job.jobId, body, nullptr); !r)
      core::log::warn("agent", "ajan {}: {}", job.jobId, r.error());
    send_event(env, job, text, "done", std::nullopt);
    core::log::info("agent", "ajan {}: {} bitti", job.jobId, job.kind);
  } else {
    std::string error = shorten(outcome->error());
    Json body = Json::object();
    body["status"] = "error";
    body["error"] = error;
    (void)co_await post_result(env, job.jobId, body, nullptr);
    send_event(env, job, text, "error", error);
    if (tool_failed)
      core::log::warn("agent", "ajan {}: {} aracın hatasıyla bitti", job.jobId, job.kind);
    else
      core::log::warn("agent", "ajan {}: {}: {}", job.jobId, job.kind, error);
  }
}

}  // namespace agent
