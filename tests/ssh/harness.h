// Drives the SSH and SFTP commands in process against the test sshd
// (tests/servers/sshd.sh): a recording application, the feature states and a
// blocking call by command name.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <sstream>
#include <string>

#include "core/app.h"
#include "core/call.h"
#include "core/json_text.h"
#include "core/runtime.h"
#include "core/states.h"
#include "lib/command_table.h"
#include "lib/setup.h"
#include "sftp/sftp.h"
#include "ssh/ssh.h"
#include "support/process.h"
#include "support/sanitizer.h"

namespace ssh_test {

using core::Json;
using namespace std::chrono_literals;

inline std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

#define SSH_TEST_REQUIRE_SERVER()                                                               \
  do {                                                                                          \
    if (::ssh_test::env("QUORIN_TEST_SSH_PORT").empty())                                        \
      GTEST_SKIP() << "QUORIN_TEST_SSH_* not set: source tests/servers/sshd.sh and sshd_start"; \
  } while (0)

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_file(const std::filesystem::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

// Runs a task on the runtime and waits for its value; a task that hangs ends the test binary.
// The limit is given as for a normal build and scaled in a sanitized one.
template <class T>
T await(asio::awaitable<T> task, std::chrono::seconds limit = 120s) {
  limit = testing_support::scaled(limit);
  std::promise<T> done;
  auto fut = done.get_future();
  asio::co_spawn(
      core::runtime().executor(),
      [task = std::move(task), &done]() mutable -> asio::awaitable<void> { done.set_value(co_await std::move(task)); },
      asio::detached);
  if (fut.wait_for(limit) != std::future_status::ready) {
    ADD_FAILURE() << "a task did not end within " << limit.count() << " s";
    std::abort();
  }
  return fut.get();
}

// Records events; terminal output is kept as bytes per session.
class RecordingApp : public core::App {
 public:
  explicit RecordingApp(std::filesystem::path data) : data_(std::move(data)) {}

  void emit(std::string_view event, const Json& payload) override {
    std::lock_guard lk(mu_);
    if (event == "ssh://output") {
      std::string& out = output_[payload["session_id"].get<std::string>()];
      for (auto& b : core::json_value(Json(payload["data"]))) out.push_back(static_cast<char>(b.get<int>()));
      ++output_events_;
    } else if (event == "ssh://closed") {
      ++closed_[payload.get<std::string>()];
    } else {
      other_.emplace_back(std::string(event), payload);
    }
    cv_.notify_all();
  }
  void show_main() override {}
  void exit(int) override {}
  void restart() override {}
  core::Result<void> open(const std::string&) override { return {}; }
  void notify(const std::string&, const std::string&) override {}
  std::filesystem::path data_dir() const override { return data_; }

  std::string output(const std::string& id) {
    std::lock_guard lk(mu_);
    return output_[id];
  }
  int closed(const std::string& id) {
    std::lock_guard lk(mu_);
    return closed_[id];
  }
  // Waits until the output of `id`, from byte `from` on, holds `text` `times` times.
  bool wait_output(const std::string& id, const std::string& text, std::size_t from = 0, int times = 1,
                   std::chrono::milliseconds limit = 20s) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, limit, [&] {
      const std::string& out = output_[id];
      int n = 0;
      for (auto pos = out.find(text, from); pos != std::string::npos; pos = out.find(text, pos + 1))
        if (++n >= times) return true;
      return false;
    });
  }
  bool wait_closed(const std::string& id, int times = 1, std::chrono::milliseconds limit = 20s) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, limit, [&] { return closed_[id] >= times; });
  }

 private:
  std::filesystem::path data_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, std::string> output_;
  std::map<std::string, int> closed_;
  std::vector<std::pair<std::string, Json>> other_;
  long output_events_ = 0;
};

// One test's application, states and data folder.
class Harness {
 public:
  Harness() : app(home.path() / "data") { lib::register_states(states); }
  // Terminal pumps report to `app`: they end before it goes.
  ~Harness() {
    std::vector<std::string> open;
    {
      auto st = states.get<ssh::SshState>();
      std::lock_guard lk(st->mu);
      for (auto& [id, sender] : st->sessions) open.push_back(id);
    }
    for (auto& id : open) {
      int before = app.closed(id);
      (void)call("ssh_close", {{"sessionId", id}});
      app.wait_closed(id, before + 1);
    }
    {
      auto st = states.get<sftp::SftpState>();
      std::lock_guard lk(st->mu);
      st->sessions.clear();
    }
    EXPECT_TRUE(ssh::wait_channels_idle(testing_support::scaled(20s)))
        << "channels still running at the end of the test";
  }

  core::Result<Json> call(const std::string& name, Json args, std::chrono::seconds limit = 120s) {
    const lib::CommandEntry* e = lib::find_command(name);
    if (!e || !e->async_fn) return core::fail("no async command {}", name);
    core::Invocation inv;
    inv.name = name;
    inv.payload = std::move(args);
    core::Call c(std::move(inv), app, states);
    return await(e->async_fn(c), limit);
  }

  // The login of the test user; `extra` adds or overrides keys.
  static Json login(Json extra = Json::object()) {
    Json a = {{"host", env("QUORIN_TEST_SSH_HOST")},
              {"port", std::stoi(env("QUORIN_TEST_SSH_PORT"))},
              {"username", env("QUORIN_TEST_SSH_USER")},
              {"password", env("QUORIN_TEST_SSH_PASSWORD")},
              {"privateKey", nullptr}};
    for (auto& [k, v] : extra.items()) a[k] = v;
    return a;
  }

  std::filesystem::path known_hosts() const { return home.path() / "data" / "known_hosts.json"; }

  testing_support::TempDir home;
  RecordingApp app;
  core::States states;
};

// An sshd of the test's own (same config as the shared one) on the given ports.
inline std::unique_ptr<testing_support::Process> start_sshd(const std::vector<int>& ports, const std::string& host_key,
                                                            std::string config = env("QUORIN_TEST_SSHD_CONFIG")) {
  testing_support::Process::Options o;
  o.argv = {env("QUORIN_TEST_SSHD"), "-D", "-e", "-f", config, "-h", host_key};
  for (int p : ports) {
    o.argv.push_back("-p");
    o.argv.push_back(std::to_string(p));
  }
  o.stderr_file = std::filesystem::path(env("QUORIN_TEST_SSHD_CONFIG")).parent_path() / "test-sshd.log";
  auto proc = std::make_unique<testing_support::Process>(o);
  for (int p : ports)
    if (!testing_support::wait_for_port(p, 10s)) ADD_FAILURE() << "test sshd does not listen on " << p;
  return proc;
}

}  // namespace ssh_test
