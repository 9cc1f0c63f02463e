/*
 * Starts quorin-cmd in a private home and matches the JSON lines it prints to the requests written
 * to it. No thread reads in the background: output is taken in only while a caller waits, takes or
 * finishes, and pump sorts each line into answers_, events_ or other_. What one call reads but
 * does not want therefore stays queued for a later one. The queues have no lock, so one instance
 * belongs to one thread at a time.
 */
#include "support/runner_client.h"

#include <fmt/format.h>

#include <csignal>
#include <stdexcept>

#include "core/base64.h"
#include "support/sanitizer.h"

namespace testing_support {

RunnerClient::RunnerClient(const std::filesystem::path& home, std::map<std::string, std::string> env,
                           std::vector<std::string> args, std::optional<std::filesystem::path> stderr_file)
    : home_(home) {
  std::filesystem::create_directories(home);
  std::map<std::string, std::string> e = {
      {"HOME", home.string()},
      {"XDG_DATA_HOME", (home / ".local/share").string()},
      {"XDG_CACHE_HOME", (home / ".cache").string()},
      {"XDG_CONFIG_HOME", (home / ".config").string()},
      {"XDG_RUNTIME_DIR", (home / ".run").string()},
  };
  std::filesystem::create_directories(home / ".run");
  // The XDG specification wants the runtime folder open to its owner only.
  std::filesystem::permissions(home / ".run", std::filesystem::perms::owner_all);
  for (auto& [k, v] : env) e[k] = v;
  Process::Options o;
  o.argv = {(build_dir() / "quorin-cmd").string()};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.env = e;
  o.stderr_file = std::move(stderr_file);
  o.pipe_stdin = true;
  o.pipe_stdout = true;
  proc_ = std::make_unique<Process>(o);
}

// A sanitized runner checks for leaks only when it ends itself; the SIGTERM
// that ends it otherwise skips the check. Asked to quit, it leaves at once,
// commands still running or not. Its answers are read meanwhile so that a full
// pipe does not hold it.
RunnerClient::~RunnerClient() {
  if (!kSanitized || proc_->wait(std::chrono::milliseconds(0))) return;
  // Id 0 cannot clash with a request, as next_id_ starts at 1.
  if (!proc_->write_stdin(R"({"id":0,"cmd":"app_quit","args":{}})"
                          "\n"))
    return;
  auto deadline = std::chrono::steady_clock::now() + scaled(std::chrono::seconds(2));
  while (!proc_->wait(std::chrono::milliseconds(0)) && std::chrono::steady_clock::now() < deadline)
    if (!pump(std::chrono::milliseconds(50))) proc_->wait(std::chrono::milliseconds(50));
}

void RunnerClient::kill_hard() {
  proc_->kill_now(SIGKILL);
  // Reaped before returning, so a new runner on the same home does not overlap with this one.
  proc_->wait(std::chrono::seconds(30));
}

OJson register_args(const std::string& token, const std::string& api, const std::string& name,
                    const std::filesystem::path& root) {
  // Lists of string-and-value pairs become JSON objects; OJson::array is spelled out so that the
  // single root stays an array of one object.
  return {
      {"token", token},
      {"api", api},
      {"name", name},
      {"platform", "linux"},
      {"replaceDeviceId", nullptr},
      {"roots",
       OJson::array({OJson{
           {"localPath", root.string()}, {"relPath", "Docs"}, {"kind", "dir"}, {"mode", "rw"}, {"enabled", true}}})}};
}

std::optional<int> RunnerClient::end_by(int sig, std::chrono::milliseconds timeout) {
  proc_->kill_now(sig);
  return proc_->wait(timeout);
}

// Built from home_ alone: an XDG_DATA_HOME passed through `env` is not followed.
std::filesystem::path RunnerClient::data_dir() const { return home_ / ".local/share/com.quorin.talvex"; }

int RunnerClient::send(const std::string& cmd, const OJson& args) {
  int id = next_id_++;
  OJson req;
  req["id"] = id;
  req["cmd"] = cmd;
  req["args"] = args;
  // dump escapes newlines inside strings, so a request stays on one line.
  proc_->write_stdin(req.dump() + "\n");
  return id;
}

// args_json is spliced in unparsed, so text that OJson would reject or rewrite can reach the
// runner. It must hold no newline, which would end the request early. Doubled braces are literal:
// id 3, "x" and {} give {"id":3,"cmd":"x","args":{}}.
int RunnerClient::send_text(const std::string& cmd, const std::string& args_json) {
  int id = next_id_++;
  proc_->write_stdin(fmt::format(R"({{"id":{},"cmd":{},"args":{}}})", id, OJson(cmd).dump(), args_json) + "\n");
  return id;
}

int RunnerClient::send_raw(const std::string& cmd, const std::string& bytes,
                           const std::map<std::string, std::string>& headers) {
  int id = next_id_++;
  OJson req;
  req["id"] = id;
  req["cmd"] = cmd;
  // Base64 lets arbitrary bytes, newlines included, travel inside a JSON string.
  req["raw_b64"] = core::base64_encode(bytes);
  req["headers"] = headers;
  proc_->write_stdin(req.dump() + "\n");
  return id;
}

// Reads and files at most one line; false means that none came in time or that the output ended.
// Text that is not JSON is kept in other_ under "text", and so is, unwrapped, an answer whose id
// is not an integer.
bool RunnerClient::pump(std::chrono::milliseconds timeout) {
  auto line = proc_->read_line(timeout);
  if (!line) return false;
  OJson j = OJson::parse(*line, nullptr, false);
  if (j.is_discarded()) {
    other_.push_back(OJson{{"text", *line}});
    return true;
  }
  if (j.contains("event")) {
    events_.emplace_back(j["event"].get<std::string>(), j.value("payload", OJson()));
  } else if (j.contains("ok") && j.contains("id") && j["id"].is_number_integer()) {
    Answer a;
    a.ok = j["ok"].get<bool>();
    if (a.ok)
      a.result = j["result"];
    else
      a.error = j.value("error", "");
    a.raw = j;
    answers_[j["id"].get<int>()] = a;
  } else {
    other_.push_back(j);
  }
  return true;
}

// Answers may come in another order than the requests, so those for other ids stay in answers_.
// Each is handed out once: a second wait for the same id ends in the error below, as does a runner
// that has exited.
Answer RunnerClient::wait(int id, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (auto it = answers_.find(id); it != answers_.end()) {
      Answer a = it->second;
      answers_.erase(it);
      return a;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !pump(left)) {
      Answer a;
      a.error = "no answer from quorin-cmd";
      return a;
    }
  }
}

Answer RunnerClient::call(const std::string& cmd, const OJson& args, std::chrono::milliseconds timeout) {
  return wait(send(cmd, args), timeout);
}

std::optional<OJson> RunnerClient::wait_event(const std::string& name, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    for (auto it = events_.begin(); it != events_.end(); ++it) {
      // The oldest match wins, even one that arrived before this call.
      if (it->first == name) {
        OJson p = it->second;
        events_.erase(it);
        return p;
      }
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !pump(left)) return std::nullopt;
  }
}

// Matches leave in order of arrival; events with other names keep their places.
std::vector<OJson> RunnerClient::take_events(const std::string& name) {
  while (pump(std::chrono::milliseconds(0))) {
  }
  std::vector<OJson> out;
  for (auto it = events_.begin(); it != events_.end();) {
    if (it->first == name) {
      out.push_back(it->second);
      it = events_.erase(it);
    } else {
      ++it;
    }
  }
  return out;
}

std::vector<OJson> RunnerClient::take_other() {
  while (pump(std::chrono::milliseconds(0))) {
  }
  std::vector<OJson> out;
  out.swap(other_);
  return out;
}

// Closing stdin gives the runner end of file. Its output is read until it ends, stays silent for
// 50 ms or the deadline passes, and remains available to take_events and take_other. The final
// wait gets the full timeout again, so the call can last about twice as long.
std::optional<int> RunnerClient::finish(std::chrono::milliseconds timeout) {
  proc_->close_stdin();
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (pump(std::chrono::milliseconds(50))) {
    if (std::chrono::steady_clock::now() > deadline) break;
  }
  return proc_->wait(timeout);
}

}  // namespace testing_support
