// Cost of one synchronous command through quorin-cmd's path: the request line
// parsed and decoded as the runner does, dispatched through lib::Dispatcher to
// its worker thread, run, and its answer line serialised. Target: under 20 us.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "core/json.h"
#include "core/json_parse.h"
#include "lib/dispatcher.h"
#include "lib/setup.h"
#include "runner/protocol.h"

namespace {

class NullApp : public core::App {
 public:
  void emit(std::string_view, const core::Json&) override {}
  void show_main() override {}
  void exit(int) override {}
  void restart() override {}
  core::Result<void> open(const std::string&) override { return {}; }
  void notify(const std::string&, const std::string&) override {}
};

struct Harness {
  NullApp app;
  core::States states;
  lib::Dispatcher dispatcher{app, (lib::register_states(states), states)};
  std::atomic<int> answered{0};
  int sent = 0;

  // One line in, its answer line out; false when the name is unknown.
  bool round_trip(const std::string& line) {
    auto req = core::parse_json_noting_repeats(line);
    if (!req) return false;
    core::Json id = runner::request_id(req->value);
    auto inv = runner::parse_request(*req);
    if (!inv) return false;
    inv->respond = [this, id](core::Result<core::Json> r) {
      std::string out = runner::answer_line(id, std::move(r));
      benchmark::DoNotOptimize(out.data());
      answered.fetch_add(1, std::memory_order_release);
    };
    if (!dispatcher.dispatch(std::move(*inv))) return false;
    ++sent;
    while (answered.load(std::memory_order_acquire) != sent) {
    }
    return true;
  }
};

// Commands back to back, as a page sends them when it opens a view.
void run_line(benchmark::State& state, const std::string& line) {
  Harness h;
  for (auto _ : state)
    if (!h.round_trip(line)) state.SkipWithError("not dispatched");
}

void BM_SyncNoArgs(benchmark::State& s) { run_line(s, R"({"id":1,"cmd":"app_platform"})"); }
void BM_SyncWithArgs(benchmark::State& s) {
  run_line(s, R"({"id":2,"cmd":"android_bg_service","args":{"enable":true,"extra":[1,2,3]}})");
}

// A single command after a quiet spell: the worker has parked and must be woken.
void BM_SyncAfterIdle(benchmark::State& state) {
  Harness h;
  for (auto _ : state) {
    state.PauseTiming();
    std::this_thread::sleep_for(std::chrono::microseconds(500));
    state.ResumeTiming();
    h.round_trip(R"({"id":1,"cmd":"app_platform"})");
  }
}

// What the other threads burn while hardly anything is asked: single commands
// 10 ms apart. The counter is the on-CPU time of every thread but the caller's
// (whose own sleeps and wake-ups are not the dispatcher's) over the wall time:
// the commands' own work plus whatever the worker does between them, about zero
// when it parks.
double others_cpu_seconds() {
  const std::string self = std::to_string(gettid());
  double total = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    if (task.path().filename() == self) continue;
    std::ifstream f(task.path() / "schedstat");
    unsigned long long ns = 0;
    if (f >> ns) total += double(ns) * 1e-9;
  }
  return total;
}

void BM_IdleBetweenCalls(benchmark::State& state) {
  Harness h;
  auto t0 = std::chrono::steady_clock::now();
  double c0 = others_cpu_seconds();
  for (auto _ : state) {
    h.round_trip(R"({"id":1,"cmd":"app_platform"})");
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Read after the last quiet spell: the worker has parked and been charged.
  double cpu = others_cpu_seconds() - c0;
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  state.counters["idle_cpu_share"] = cpu / wall;
}

void BM_UnknownName(benchmark::State& s) {
  Harness h;
  for (auto _ : s) benchmark::DoNotOptimize(h.round_trip(R"({"id":3,"cmd":"no_such_command_x"})"));
}

BENCHMARK(BM_SyncNoArgs);
BENCHMARK(BM_SyncWithArgs);
BENCHMARK(BM_SyncAfterIdle)->UseRealTime();
BENCHMARK(BM_IdleBetweenCalls)->UseRealTime();
BENCHMARK(BM_UnknownName);

}  // namespace

BENCHMARK_MAIN();
