#include "redisdb/commands.h"

#include "redisdb/redisdb.h"

namespace redisdb::cmd {

using core::Arg;
using core::Opt;

namespace {
RedisState& state(core::Call& c) { return *c.state<RedisState>(); }

// The record's answer with its value moved in (a list of a million elements is not copied).
core::Result<core::Json> value_answer(core::Result<KeyValue> r) {
  if (!r) return std::move(r).take_error();
  core::Json j = core::Json::object();
  j["keyType"] = std::move(r->keyType);
  j["ttl"] = r->ttl;
  j["value"] = std::move(r->value);
  return j;
}
}  // namespace

asio::awaitable<core::Result<core::Json>> redis_connect(core::Call& c) {
  auto a = c.args(Arg<std::string>{"sessionId"}, Arg<std::string>{"host"}, Arg<std::uint16_t>{"port"},
                  Opt<std::string>{"username"}, Opt<std::string>{"password"}, Opt<std::int64_t>{"db"},
                  Opt<bool>{"cluster"}, Opt<std::vector<std::string>>{"nodes"});
  if (!a) co_return std::move(a).take_error();
  auto& [id, host, port, user, pass, db, cluster, nodes] = *a;
  co_return core::to_result(co_await redisdb::redis_connect(state(c), std::move(id), std::move(host), port,
                                                            std::move(user), std::move(pass), db, cluster,
                                                            std::move(nodes)));
}

asio::awaitable<core::Result<core::Json>> redis_close(core::Call& c) {
  auto a = c.args(Arg<std::string>{"sessionId"});
  if (!a) co_return std::move(a).take_error();
  co_await redisdb::redis_close(state(c), std::get<0>(*a));
  co_return core::Json(nullptr);
}

asio::awaitable<core::Result<core::Json>> redis_keys(core::Call& c) {
  auto a = c.args(Arg<std::string>{"sessionId"}, Arg<std::string>{"pattern"});
  if (!a) co_return std::move(a).take_error();
  auto& [id, pattern] = *a;
  co_return core::to_result(co_await redisdb::redis_keys(state(c), id, pattern));
}

asio::awaitable<core::Result<core::Json>> redis_types(core::Call& c) {
  auto a = c.args(Arg<std::string>{"sessionId"}, Arg<std::vector<std::string>>{"keys"});
  if (!a) co_return std::move(a).take_error();
  auto& [id, keys] = *a;
  co_return co_await redisdb::redis_types(state(c), id, keys);
}

asio::awaitable<core::Result<core::Json>> redis_get(core::Call& c) {
  auto a = c.args(Arg<std::string>{"sessionId"}, Arg<std::string>{"key"});
  if (!a) co_return std::move(a).take_error();
  auto& [id, key] = *a;
  co_return value_answer(co_await redisdb::redis_get(state(c), id, key, true));
}

asio::awaitable<core::Result<core::Json>> redis_set(core::Call& c) {
  auto a = c.args(Arg<std::string>{"sessionId"}, Arg<std::string>{"key"}, Arg<std::string>{"value"},
                  Opt<std::int64_t>{"ttl"});
  if (!a) co_return std::move(a).take_error();
  auto& [id, key, value, ttl] = *a;
  co_return core::to_result(co_await redisdb::redis_set(state(c), id, key, value, ttl));
}

asio::awaitable<core::Result<core::Json>> redis_del(core::Call& c) {
  auto a = c.args(Arg<std::string>{"sessionId"}, Arg<std::string>{"key"});
  if (!a) co_return std::move(a).take_error();
  auto& [id, key] = *a;
  co_return core::to_result(co_await redisdb::redis_del(state(c), id, key));
}

asio::awaitable<core::Result<core::Json>> redis_expire(core::Call& c) {
  auto a = c.args(Arg<std::string>{"sessionId"}, Arg<std::string>{"key"}, Arg<std::int64_t>{"ttl"});
  if (!a) co_return std::move(a).take_error();
  auto& [id, key, ttl] = *a;
  co_return core::to_result(co_await redisdb::redis_expire(state(c), id, key, ttl));
}

asio::awaitable<core::Result<core::Json>> redis_command(core::Call& c) {
  auto a = c.args(Arg<std::string>{"sessionId"}, Arg<std::vector<std::string>>{"args"});
  if (!a) co_return std::move(a).take_error();
  auto& [id, args] = *a;
  co_return co_await redisdb::redis_command(state(c), id, std::move(args));
}

}  // namespace redisdb::cmd
