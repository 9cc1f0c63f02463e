// Times one operation of the module against a server and prints the seconds
// and the peak resident memory: `redis_ops_bench PORT keys PATTERN` or
// `redis_ops_bench PORT get KEY`.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <string>

#include "core/json_text.h"
#include "core/runtime.h"
#include "redisdb/redisdb.h"

namespace {

asio::awaitable<void> job(int port, std::string op, std::string arg, std::promise<std::string>* out) {
  redisdb::RedisState st;
  auto c = co_await redisdb::redis_connect(st, "bench", "127.0.0.1", std::uint16_t(port), std::nullopt, std::nullopt,
                                           std::nullopt, std::nullopt, std::nullopt);
  if (!c) {
    out->set_value("error: " + c.error());
    co_return;
  }
  auto t0 = std::chrono::steady_clock::now();
  std::string what;
  if (op == "keys") {
    auto r = co_await redisdb::redis_keys(st, "bench", arg);
    what = r ? std::to_string(r->size()) + " keys" : "error: " + r.error();
  } else {
    auto r = co_await redisdb::redis_get(st, "bench", arg, true);
    // The command's answer is JSON text: include writing it, the value moved in as redis_get's command does.
    if (r) {
      core::Json j = core::Json::object();
      j["keyType"] = std::move(r->keyType);
      j["ttl"] = r->ttl;
      j["value"] = std::move(r->value);
      // Written in pieces, as quorin-cmd writes its answer lines.
      std::size_t bytes = 0;
      core::write_json(j, [&](std::string_view piece) { bytes += piece.size(); });
      what = std::to_string(bytes) + " bytes of JSON";
    } else {
      what = "error: " + r.error();
    }
  }
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  co_await redisdb::redis_close(st, "bench");
  out->set_value(std::to_string(s) + " " + what);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s PORT keys PATTERN | PORT get KEY\n", argv[0]);
    return 2;
  }
  std::promise<std::string> p;
  auto f = p.get_future();
  asio::co_spawn(core::runtime().executor(), job(std::stoi(argv[1]), argv[2], argv[3], &p), asio::detached);
  std::string line = f.get();
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  std::printf("%s maxrss_kb=%ld\n", line.c_str(), ru.ru_maxrss);
  core::shutdown_runtime();
  return line.rfind("error", 0) == 0 ? 1 : 0;
}
