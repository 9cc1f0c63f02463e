// Cost of one synchronous command through lib::Dispatcher, from the request
// line (JSON decoding included) to its answer. Target: under 20 us.
#include <benchmark/benchmark.h>

#include <atomic>
#include <string>

#include "core/json.h"
#include "core/runtime.h"
#include "lib/dispatcher.h"
#include "lib/setup.h"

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

void run_line(benchmark::State& state, const std::string& line) {
  NullApp app;
  core::States states;
  lib::register_states(states);
  lib::Dispatcher dispatcher(app, states);
  std::atomic<int> answered{0};
  int sent = 0;
  for (auto _ : state) {
    core::Json req = core::Json::parse(line);
    core::Invocation inv;
    inv.name = req["cmd"].get<std::string>();
    inv.payload = req.contains("args") ? req["args"] : core::Json::object();
    inv.respond = [&answered](core::Result<core::Json> r) {
      benchmark::DoNotOptimize(r.ok());
      answered.fetch_add(1, std::memory_order_release);
    };
    dispatcher.dispatch(std::move(inv));
    ++sent;
    while (answered.load(std::memory_order_acquire) != sent) {
    }
  }
  dispatcher.stop();
}

void BM_SyncNoArgs(benchmark::State& s) { run_line(s, R"({"id":1,"cmd":"app_platform"})"); }
void BM_SyncWithArgs(benchmark::State& s) {
  run_line(s, R"({"id":2,"cmd":"android_bg_service","args":{"enable":true,"extra":[1,2,3]}})");
}
void BM_UnknownName(benchmark::State& s) {
  NullApp app;
  core::States states;
  lib::Dispatcher dispatcher(app, states);
  for (auto _ : s) {
    core::Json req = core::Json::parse(R"({"id":3,"cmd":"no_such_command_x"})");
    core::Invocation inv;
    inv.name = req["cmd"].get<std::string>();
    benchmark::DoNotOptimize(dispatcher.dispatch(std::move(inv)));
  }
}

BENCHMARK(BM_SyncNoArgs);
BENCHMARK(BM_SyncWithArgs);
BENCHMARK(BM_UnknownName);

}  // namespace

BENCHMARK_MAIN();
