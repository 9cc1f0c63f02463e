#include "redisdb/commands.h"

#include "core/json_text.h"
#include "redisdb/redisdb.h"

namespace redisdb::cmd {

namespace {
RedisState& state(core::Call& c) { return *c.state<RedisState>(); }

// The record's answer as one JSON text, its value's text moved in (a list of a
// million elements is not copied): the window then takes it in parts, and the
// page reads a hash's fields in the text's order.
core::Result<core::As<KeyValue>> value_answer(core::Result<KeyValue> r) {
  if (!r) return std::move(r).take_error();
  core::JsonTextWriter head;
  head.append(R"({"keyType":)");
  core::append_json_string(head, r->keyType);
  head.append(R"(,"ttl":)");
  head.append(std::to_string(r->ttl));
  head.append(R"(,"value":)");
  core::JsonTextBytes text;
  if (core::json_text_of(r->value)) {
    text = std::move(r->value.get_binary());
  } else {
    const std::string v = core::dump_json(r->value);
    text.assign(v.begin(), v.end());
  }
  text.insert(text.begin(), head.data(), head.data() + head.size());
  text.push_back('}');
  return core::json_text(std::move(text));
}
}  // namespace

Answer<void> redis_connect(core::Call& c, std::string id, std::string host, std::uint16_t port,
                           std::optional<std::string> user, std::optional<std::string> pass,
                           std::optional<std::int64_t> db, std::optional<bool> cluster,
                           std::optional<std::vector<std::string>> nodes) {
  co_return co_await redisdb::redis_connect(state(c), std::move(id), std::move(host), port, std::move(user),
                                            std::move(pass), db, cluster, std::move(nodes));
}

Answer<void> redis_close(core::Call& c, std::string id) {
  co_await redisdb::redis_close(state(c), id);
  co_return core::Result<void>{};
}

Answer<std::vector<std::string>> redis_keys(core::Call& c, std::string id, std::string pattern) {
  co_return co_await redisdb::redis_keys(state(c), id, pattern);
}

Answer<core::As<std::map<std::string, std::string>>> redis_types(core::Call& c, std::string id,
                                                                 std::vector<std::string> keys) {
  co_return core::as<std::map<std::string, std::string>>(co_await redisdb::redis_types(state(c), id, keys));
}

Answer<core::As<KeyValue>> redis_get(core::Call& c, std::string id, std::string key) {
  co_return value_answer(co_await redisdb::redis_get(state(c), id, key, true));
}

Answer<void> redis_set(core::Call& c, std::string id, std::string key, std::string value,
                       std::optional<std::int64_t> ttl) {
  co_return co_await redisdb::redis_set(state(c), id, key, value, ttl);
}

Answer<void> redis_del(core::Call& c, std::string id, std::string key) {
  co_return co_await redisdb::redis_del(state(c), id, key);
}

Answer<void> redis_expire(core::Call& c, std::string id, std::string key, std::int64_t ttl) {
  co_return co_await redisdb::redis_expire(state(c), id, key, ttl);
}

Answer<core::As<core::Json>> redis_command(core::Call& c, std::string id, std::vector<std::string> args) {
  co_return core::as<core::Json>(co_await redisdb::redis_command(state(c), id, std::move(args), true));
}

}  // namespace redisdb::cmd
