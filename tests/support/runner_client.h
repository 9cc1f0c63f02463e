// Drives build/quorin-cmd from a test: one instance per test with its own HOME
// and XDG folders; requests go in as JSON lines, answers and events come back.
#pragma once

#include <chrono>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "support/process.h"

namespace testing_support {

using OJson = nlohmann::ordered_json;

struct Answer {
  bool ok = false;
  OJson result;       // when ok
  std::string error;  // when not ok
  OJson raw;          // the whole line
};

// The arguments of sync_register for a device named `name` with one folder,
// `root` (kept as "Docs", read-write), against the service at `api`.
OJson register_args(const std::string& token, const std::string& api, const std::string& name,
                    const std::filesystem::path& root);

class RunnerClient {
 public:
  // `home` becomes HOME; XDG_DATA_HOME, XDG_CACHE_HOME, XDG_CONFIG_HOME and
  // XDG_RUNTIME_DIR are folders below it. `env` adds to or overrides those;
  // `args` follow the executable; `stderr_file` takes its log (else inherited).
  explicit RunnerClient(const std::filesystem::path& home, std::map<std::string, std::string> env = {},
                        std::vector<std::string> args = {},
                        std::optional<std::filesystem::path> stderr_file = std::nullopt);
  ~RunnerClient();

  // Sends a request and returns its id without waiting.
  int send(const std::string& cmd, const OJson& args = OJson::object());
  // The same with the argument object as JSON text, written as it is.
  int send_text(const std::string& cmd, const std::string& args_json);
  int send_raw(const std::string& cmd, const std::string& bytes, const std::map<std::string, std::string>& headers);
  // Waits for the answer of `id` (events seen meanwhile are kept).
  Answer wait(int id, std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // send + wait.
  Answer call(const std::string& cmd, const OJson& args = OJson::object(),
              std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // The next event of that name (earlier ones kept in order); none after `timeout`.
  std::optional<OJson> wait_event(const std::string& name,
                                  std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // Every event of that name received so far (consumed).
  std::vector<OJson> take_events(const std::string& name);
  // Lines that are neither answers nor events ({"open":...}, {"notify":...}).
  std::vector<OJson> take_other();

  // kill -9, and waits until it is gone.
  void kill_hard();
  // Sends `sig` and waits for the exit status (-signal when it killed it).
  std::optional<int> end_by(int sig, std::chrono::milliseconds timeout);
  // Closes stdin and waits for the exit code.
  std::optional<int> finish(std::chrono::milliseconds timeout = std::chrono::seconds(30));
  const std::filesystem::path& home() const { return home_; }
  std::filesystem::path data_dir() const;  // the app's data directory for this HOME

 private:
  bool pump(std::chrono::milliseconds timeout);

  std::filesystem::path home_;
  std::unique_ptr<Process> proc_;
  int next_id_ = 1;
  std::map<int, Answer> answers_;
  std::deque<std::pair<std::string, OJson>> events_;
  std::vector<OJson> other_;
};

}  // namespace testing_support
