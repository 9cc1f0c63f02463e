// The result cap on its two typical loads: a query result of 100,000 small rows
// (halved until it fits) and a command result with a 300 KB stdout (cut once).
// Reports the time per call and the serialisations (size measurements) per call.
#include <benchmark/benchmark.h>

#include <string>

#include "agent/agent.h"

namespace {

using core::Json;

Json query_result(std::size_t n) {
  Json rows = Json::array();
  for (std::size_t i = 0; i < n; ++i) rows.push_back(Json::array({i, "name-" + std::to_string(i), double(i) / 4}));
  return Json{{"columns", {"id", "name", "score"}}, {"rows", std::move(rows)}, {"rowCount", n}, {"truncated", false}};
}

Json command_result(std::size_t bytes) {
  std::string out;
  for (std::size_t i = 0; out.size() < bytes; ++i) out += "line " + std::to_string(i) + " of the output\n";
  out.resize(bytes);
  return Json{{"exitCode", 0}, {"stdout", std::move(out)}, {"stderr", "warning: 20 bytes..."}};
}

void run(benchmark::State& state, const Json& input) {
  std::size_t dumps = 0, calls = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Json v = input;
    state.ResumeTiming();
    Json out = agent::fit(std::move(v), &dumps);
    benchmark::DoNotOptimize(out);
    ++calls;
    state.PauseTiming();
    if (agent::compact_size(out) > agent::kResultLimit) state.SkipWithError("over the limit");
    out = Json();  // freed outside the timing
    state.ResumeTiming();
  }
  state.counters["serialisations"] = benchmark::Counter(double(dumps) / double(calls ? calls : 1));
}

void BM_FitRows100k(benchmark::State& state) {
  static const Json input = query_result(100000);
  run(state, input);
}
void BM_FitStdout300k(benchmark::State& state) {
  static const Json input = command_result(300000);
  run(state, input);
}

BENCHMARK(BM_FitRows100k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FitStdout300k)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
