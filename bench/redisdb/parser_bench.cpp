// Reply parser throughput. Target: at least 1 GB/s on bulk strings.
#include <benchmark/benchmark.h>

#include <cstring>

#include "redisdb/redisdb.h"
#include "redisdb/resp.h"

namespace {

std::string array_of_bulks(std::size_t count, std::size_t size) {
  std::string out = "*" + std::to_string(count) + "\r\n";
  std::string body(size, 'x');
  for (std::size_t i = 0; i < count; ++i) out += "$" + std::to_string(size) + "\r\n" + body + "\r\n";
  return out;
}

// One reply fed in 64 KiB reads, as from the socket.
void parse(benchmark::State& state, const std::string& bytes) {
  for (auto _ : state) {
    redisdb::Parser p;
    redisdb::Reply r;
    std::size_t fed = 0;
    while (fed < bytes.size()) {
      std::size_t n = std::min<std::size_t>(65536, bytes.size() - fed);
      char* room = p.prepare(n);
      std::memcpy(room, bytes.data() + fed, n);
      p.commit(n);
      fed += n;
      while (p.next(r) == redisdb::Parser::Status::ok) benchmark::DoNotOptimize(r);
    }
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes.size()));
}

void BM_BulkStrings(benchmark::State& state) {
  const auto bytes = array_of_bulks(std::size_t(state.range(0)), std::size_t(state.range(1)));
  parse(state, bytes);
}
BENCHMARK(BM_BulkStrings)->Args({64, 1 << 20})->Args({4096, 16 << 10})->Args({100000, 100});

// One reply parsed whole, then converted to JSON.
void to_json(benchmark::State& state, const std::string& bytes) {
  for (auto _ : state) {
    redisdb::Parser p;
    p.feed(bytes);
    redisdb::Reply r;
    p.next(r);
    benchmark::DoNotOptimize(redisdb::rv_to_json_checked(std::move(r)));
  }
}

void BM_SmallBulksToJson(benchmark::State& state) {
  const auto bytes = array_of_bulks(100000, 16);
  to_json(state, bytes);
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes.size()));
}
BENCHMARK(BM_SmallBulksToJson);

// Maps nested as map keys, some 8 bytes a level on the wire: each level
// escapes the key inside it once more. Target: 40 levels end (past the key
// texts' budget, "reply too large") in under 100 ms; 24 levels make 33.5 MB.
void BM_MapsNestedAsKeys(benchmark::State& state) {
  std::string bytes = "%1\r\n+a\r\n:1\r\n";
  for (std::int64_t i = 1; i < state.range(0); ++i) bytes = "%1\r\n" + bytes + ":1\r\n";
  to_json(state, bytes);
}
BENCHMARK(BM_MapsNestedAsKeys)->Arg(24)->Arg(40)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
