// Measures the remote shell against a real sshd (the test rig's variables):
//   ssh_bench download REMOTE LOCAL | upload LOCAL REMOTE   one SFTP transfer
//   ssh_bench echo N                                      keystroke echo latency
//   ssh_bench flood BYTES                                 terminal output through the pump
//   ssh_bench put-many LOCAL_DIR REMOTE_DIR               the files of a folder up, as the panel sends them
//   ssh_bench get-many REMOTE_DIR LOCAL_DIR               a remote folder listed and downloaded
//   ssh_bench connect ROUNDS KEY_FILE                     to the first prompt, against ssh -tt, alternated
// Prints "seconds=S" (and percentiles for echo) and "peak_rss_kib=K".
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <latch>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "core/app.h"
#include "core/call.h"
#include "core/json_text.h"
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
      // The byte values, from the array's text: counted, and read back while
      // the text is still looked at (not during the flood itself).
      const Json& data = payload["data"];
      const core::JsonTextBytes* t = core::json_text_of(data);
      const std::string written = t ? std::string() : data.dump();
      std::string_view s = t ? std::string_view(reinterpret_cast<const char*>(t->data()), t->size()) : written;
      if (s.size() > 2) bytes += static_cast<std::size_t>(std::count(s.begin(), s.end(), ',')) + 1;
      int v = -1;
      for (char c : keep_text ? s : std::string_view()) {
        if (c >= '0' && c <= '9') {
          v = (v < 0 ? 0 : v * 10) + (c - '0');
        } else if (v >= 0) {
          text.push_back(static_cast<char>(v));
          v = -1;
        }
      }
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
  bool keep_text = true;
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
    // Without the exit handlers: the crypto library's would go while the I/O
    // thread still closes the session's channels.
    std::fflush(stderr);
    std::_Exit(1);
  }
  return *r;
}

// Runs `name` once per argument object, `lanes` of them at a time (each lane
// starts the next one when its own is answered); answers how many failed.
int call_all(const std::string& name, const std::vector<Json>& args, std::size_t lanes) {
  const lib::CommandEntry* e = lib::find_command(name);
  std::atomic<std::size_t> next{0};
  std::atomic<int> failed{0};
  lanes = std::max<std::size_t>(1, std::min(lanes, args.size()));
  std::latch done(static_cast<std::ptrdiff_t>(lanes));
  for (std::size_t l = 0; l < lanes; ++l)
    asio::co_spawn(
        core::runtime().executor(),
        [&]() -> asio::awaitable<void> {
          for (std::size_t i; (i = next++) < args.size();) {
            core::Invocation inv;
            inv.name = name;
            inv.payload = args[i];
            core::Call c(std::move(inv), app, states);
            auto r = co_await e->async_fn(c);
            if (!r) {
              if (!failed++) std::fprintf(stderr, "%s: %s\n", name.c_str(), r.error().c_str());
            }
          }
          done.count_down();
        },
        asio::detached);
  done.wait();
  return failed;
}

// Seconds from the start of `argv` until its output shows "$ " (the test
// user's prompt); the process is then ended.
double until_prompt(std::vector<std::string> argv) {
  int out[2];
  if (::pipe(out) != 0) std::exit(1);
  auto t0 = Clock::now();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::dup2(out[1], 2);
    ::close(out[0]);
    std::vector<char*> a;
    a.reserve(argv.size() + 1);
    for (auto& s : argv) a.push_back(s.data());
    a.push_back(nullptr);
    ::execvp(a[0], a.data());
    _exit(127);
  }
  ::close(out[1]);
  std::string seen;
  char buf[4096];
  for (ssize_t n; seen.find("$ ") == std::string::npos && (n = ::read(out[0], buf, sizeof buf)) > 0;)
    seen.append(buf, std::size_t(n));
  double s = std::chrono::duration<double>(Clock::now() - t0).count();
  ::kill(pid, SIGTERM);
  ::close(out[0]);
  ::waitpid(pid, nullptr, 0);
  if (seen.find("$ ") == std::string::npos) {
    std::fprintf(stderr, "no prompt from %s: %s\n", argv[0].c_str(), seen.c_str());
    std::exit(1);
  }
  return s;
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
      app.keep_text = false;
    }
    auto t0 = Clock::now();
    call("ssh_write", {{"sessionId", "t"}, {"data", "head -c " + std::to_string(bytes) + " /dev/zero; exit\n"}});
    {
      std::unique_lock lk(app.mu);
      app.cv.wait(lk, [&] { return app.bytes - start >= bytes; });
    }
    seconds = since(t0);
  } else if (mode == "put-many" || mode == "get-many") {
    namespace fs = std::filesystem;
    const std::string from = argv[2], to = argv[3];
    call("sftp_connect", login("bench"));
    auto t0 = Clock::now();
    std::vector<Json> each;
    int failed;
    if (mode == "put-many") {
      // The panel's way: its lanes of sftp_upload into the folder (made first, as sftp's put -r makes it).
      call("sftp_mkdir", {{"sessionId", "bench"}, {"path", to}});
      for (const auto& f : fs::directory_iterator(from))
        each.push_back({{"sessionId", "bench"},
                        {"localPath", f.path().string()},
                        {"remotePath", to + "/" + f.path().filename().string()}});
      failed = call_all("sftp_upload", each, std::stoul(env("BENCH_LANES")));
    } else {
      // One download per listed file, all asked at once (as clicks do).
      Json listed = call("sftp_list", {{"sessionId", "bench"}, {"path", from}});
      for (const auto& e : listed)
        if (!e["is_dir"].get<bool>())
          each.push_back({{"sessionId", "bench"},
                          {"remotePath", from + "/" + e["name"].get<std::string>()},
                          {"localPath", to + "/" + e["name"].get<std::string>()}});
      failed = call_all("sftp_download", each, std::stoul(env("BENCH_LANES")));
    }
    seconds = since(t0);
    std::printf("files=%zu failed=%d\n", each.size(), failed);
    call("sftp_close", {{"sessionId", "bench"}});
    if (failed) return 1;
  } else if (mode == "connect") {
    const int rounds = std::atoi(argv[2]);
    std::ifstream in(argv[3]);
    std::stringstream key;
    key << in.rdbuf();
    Json args = login("t");
    args["password"] = nullptr;
    args["privateKey"] = key.str();
    const std::vector<std::string> ssh = {"ssh",
                                          "-tt",
                                          "-o",
                                          "StrictHostKeyChecking=no",
                                          "-o",
                                          "UserKnownHostsFile=/dev/null",
                                          "-o",
                                          "BatchMode=yes",
                                          "-o",
                                          "LogLevel=ERROR",
                                          "-i",
                                          argv[3],
                                          "-p",
                                          env("QUORIN_TEST_SSH_PORT"),
                                          env("QUORIN_TEST_SSH_USER") + "@" + env("QUORIN_TEST_SSH_HOST")};
    // Ours to the prompt; the first connect (which records the host key) is not timed.
    auto ours = [&] {
      std::size_t from;
      {
        std::lock_guard lk(app.mu);
        from = app.text.size();
      }
      auto t0 = Clock::now();
      call("ssh_connect", args);
      wait_for("$ ", from);
      double s = since(t0);
      call("ssh_close", {{"sessionId", "t"}});
      return s;
    };
    ours();
    std::vector<double> a, b;
    for (int i = 0; i < rounds; ++i) {
      if (i % 2) {
        b.push_back(until_prompt(ssh));
        a.push_back(ours());
      } else {
        a.push_back(ours());
        b.push_back(until_prompt(ssh));
      }
    }
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    seconds = a[a.size() / 2];
    std::printf("connect_ours_s=%.4f connect_ssh_s=%.4f ratio=%.3f (medians of %d)\n", seconds, b[b.size() / 2],
                seconds / b[b.size() / 2], rounds);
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
