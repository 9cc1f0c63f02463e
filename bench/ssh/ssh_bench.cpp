// Measures the remote shell against a real sshd (the test rig's variables):
//   ssh_bench download REMOTE LOCAL | upload LOCAL REMOTE   one SFTP transfer
//   ssh_bench echo N                                      keystroke echo latency
//   ssh_bench flood BYTES                                 terminal output through the pump
// Prints "seconds=S" (and percentiles for echo) and "peak_rss_kib=K".
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "core/app.h"
#include "core/call.h"
#include "core/runtime.h"
#include "lib/command_table.h"
#include "lib/setup.h"

namespace {

using core::Json;
using Clock = std::chrono::steady_clock;

std::string env(const char* n) {
  const char* v = std::getenv(n);
  if (!v) {
    std::fprintf(stderr, "%s is not set: source tests/servers/sshd.sh and call sshd_start\n", n);
    std::exit(2);
  }
  return v;
}

// Counts terminal output and wakes a waiter at each message.
class BenchApp : public core::App {
 public:
  void emit(std::string_view event, const Json& payload) override {
    std::lock_guard lk(mu);
    if (event == "ssh://output") {
      for (auto& b : payload["data"]) text.push_back(static_cast<char>(b.get<int>()));
      bytes += payload["data"].size();
    }
    cv.notify_all();
  }
  void show_main() override {}
  void exit(int) override {}
  void restart() override {}
  core::Result<void> open(const std::string&) override { return {}; }
  void notify(const std::string&, const std::string&) override {}
  std::filesystem::path data_dir() const override { return dir; }

  std::filesystem::path dir;  // fresh per run: the rig makes new host keys each time
  std::mutex mu;
  std::condition_variable cv;
  std::string text;
  std::size_t bytes = 0;
};

BenchApp app;
core::States states;

Json call(const std::string& name, Json args) {
  const lib::CommandEntry* e = lib::find_command(name);
  core::Invocation inv;
  inv.name = name;
  inv.payload = std::move(args);
  core::Call c(std::move(inv), app, states);
  std::promise<core::Result<Json>> done;
  asio::co_spawn(
      core::runtime().executor(), [&]() -> asio::awaitable<void> { done.set_value(co_await e->async_fn(c)); },
      asio::detached);
  auto r = done.get_future().get();
  if (!r) {
    std::fprintf(stderr, "%s: %s\n", name.c_str(), r.error().c_str());
    std::exit(1);
  }
  return *r;
}

Json login(const std::string& id) {
  return {{"sessionId", id},
          {"host", env("QUORIN_TEST_SSH_HOST")},
          {"port", std::stoi(env("QUORIN_TEST_SSH_PORT"))},
          {"username", env("QUORIN_TEST_SSH_USER")},
          {"password", env("QUORIN_TEST_SSH_PASSWORD")},
          {"privateKey", nullptr},
          {"cols", 80},
          {"rows", 24}};
}

void wait_for(const std::string& text, std::size_t from) {
  std::unique_lock lk(app.mu);
  app.cv.wait(lk, [&] { return app.text.find(text, from) != std::string::npos; });
}

double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: ssh_bench download|upload|echo|flood ...\n");
    return 2;
  }
  lib::register_states(states);
  app.dir = std::filesystem::path(env("QUORIN_TEST_RUN")) / "bench-data";
  std::filesystem::remove_all(app.dir);
  std::string mode = argv[1];
  double seconds = 0;
  if (mode == "download" || mode == "upload") {
    call("sftp_connect", login("bench"));
    auto t0 = Clock::now();
    if (mode == "download")
      call("sftp_download", {{"sessionId", "bench"}, {"remotePath", argv[2]}, {"localPath", argv[3]}});
    else
      call("sftp_upload", {{"sessionId", "bench"}, {"localPath", argv[2]}, {"remotePath", argv[3]}});
    seconds = since(t0);
    call("sftp_close", {{"sessionId", "bench"}});
  } else if (mode == "echo") {
    int n = std::atoi(argv[2]);
    call("ssh_connect", login("t"));
    // Keys typed before the shell has run stty may never be echoed: wait for it.
    call("ssh_write", {{"sessionId", "t"}, {"data", "stty -icanon; echo rea''dy; cat >/dev/null\n"}});
    wait_for("ready", 0);
    std::vector<double> us;
    for (int i = 0; i < n + 10; ++i) {
      std::size_t from;
      {
        std::lock_guard lk(app.mu);
        from = app.text.size();
      }
      char c = static_cast<char>('a' + i % 26);
      auto t0 = Clock::now();
      call("ssh_write", {{"sessionId", "t"}, {"data", std::string(1, c)}});
      wait_for(std::string(1, c), from);
      if (i >= 10) us.push_back(since(t0) * 1e6);  // after a short warm-up
    }
    std::sort(us.begin(), us.end());
    std::printf("echo_p50_us=%.0f echo_p99_us=%.0f echo_max_us=%.0f\n", us[us.size() / 2], us[us.size() * 99 / 100],
                us.back());
    call("ssh_close", {{"sessionId", "t"}});
  } else if (mode == "flood") {
    std::size_t bytes = std::stoull(argv[2]);
    call("ssh_connect", login("t"));
    call("ssh_write", {{"sessionId", "t"}, {"data", "stty raw -echo; echo rea''dy\n"}});  // then output only
    wait_for("ready", 0);
    std::size_t start;
    {
      std::lock_guard lk(app.mu);
      start = app.bytes;
    }
    auto t0 = Clock::now();
    call("ssh_write", {{"sessionId", "t"}, {"data", "head -c " + std::to_string(bytes) + " /dev/zero; exit\n"}});
    {
      std::unique_lock lk(app.mu);
      app.cv.wait(lk, [&] { return app.bytes - start >= bytes; });
    }
    seconds = since(t0);
  } else {
    std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
    return 2;
  }
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  if (mode != "echo") std::printf("seconds=%.3f\n", seconds);
  std::printf("peak_rss_kib=%ld\n", ru.ru_maxrss);
  std::fflush(stdout);
  core::shutdown_runtime();
  return 0;
}
