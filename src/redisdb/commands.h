// Command routines of this module, routed by the dispatcher. Each takes the
// call and then its arguments, in the order of the table row's keys.
#pragma once

#include "core/call.h"
#include "redisdb/redisdb.h"

namespace redisdb::cmd {

template <class T>
using Answer = asio::awaitable<core::Result<T>>;

Answer<void> redis_close(core::Call& c, std::string id);
// The reply as a value (rv_to_json).
Answer<core::As<core::Json>> redis_command(core::Call& c, std::string id, std::vector<std::string> args);
// Key name -> type.
Answer<core::As<std::map<std::string, std::string>>> redis_types(core::Call& c, std::string id,
                                                                 std::vector<std::string> keys);
Answer<void> redis_expire(core::Call& c, std::string id, std::string key, std::int64_t ttl);
Answer<void> redis_del(core::Call& c, std::string id, std::string key);
Answer<void> redis_set(core::Call& c, std::string id, std::string key, std::string value,
                       std::optional<std::int64_t> ttl);
Answer<core::As<KeyValue>> redis_get(core::Call& c, std::string id, std::string key);
Answer<std::vector<std::string>> redis_keys(core::Call& c, std::string id, std::string pattern);
Answer<void> redis_connect(core::Call& c, std::string id, std::string host, std::uint16_t port,
                           std::optional<std::string> user, std::optional<std::string> pass,
                           std::optional<std::int64_t> db, std::optional<bool> cluster,
                           std::optional<std::vector<std::string>> nodes);

}  // namespace redisdb::cmd
