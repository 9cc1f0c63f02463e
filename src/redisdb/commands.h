// Command routines of this module, routed by the dispatcher. Each takes the
// call and then its arguments, in the order of the table row's keys.
#pragma once

#include "core/call.h"
#include "redisdb/redisdb.h"

namespace redisdb::cmd {

template <class T>
using Answer = asio::awaitable<core::Result<T>>;

// Bytes of the server (a key name, a value) as the page has them: a JSON
// string when they are valid UTF-8, else {"text": the bytes with U+FFFD as a
// text to show, "hex": the bytes}, which reads back as those bytes ("text"
// may then be left out). Answers write them with bytes_json.
struct RedisBytes {
  std::string bytes;
};
inline core::Json quorin_describe(const RedisBytes*) {
  core::Json fields = core::Json::array(
      {core::field_description<std::string>("text", true), core::field_description<std::string>("hex")});
  return core::Json{{"union", core::Json::array({"string", core::record_description("RedisBytes", fields)})}};
}

Answer<void> redis_close(core::Call& c, std::string id);
// The reply as a value (rv_to_json).
Answer<core::As<core::Json>> redis_command(core::Call& c, std::string id, std::vector<RedisBytes> args);
// Key name (as a text, U+FFFD where it is not UTF-8) -> type.
Answer<core::As<std::map<std::string, std::string>>> redis_types(core::Call& c, std::string id,
                                                                 std::vector<RedisBytes> keys);
Answer<void> redis_expire(core::Call& c, std::string id, RedisBytes key, std::int64_t ttl);
Answer<void> redis_del(core::Call& c, std::string id, RedisBytes key);
Answer<void> redis_set(core::Call& c, std::string id, RedisBytes key, RedisBytes value,
                       std::optional<std::int64_t> ttl);
// The value's bytes that are not UTF-8 as RedisBytes: a string's value, a
// list's or a set's elements, a sorted set's members, a hash's values; a hash
// with such a field comes as an array of [field, value] pairs.
Answer<core::As<KeyValue>> redis_get(core::Call& c, std::string id, RedisBytes key);
// Sorted by bytes, no duplicates; each name as RedisBytes.
Answer<core::As<std::vector<RedisBytes>>> redis_keys(core::Call& c, std::string id, std::string pattern);
Answer<void> redis_connect(core::Call& c, std::string id, std::string host, std::uint16_t port,
                           std::optional<std::string> user, std::optional<std::string> pass,
                           std::optional<std::int64_t> db, std::optional<bool> cluster,
                           std::optional<std::vector<std::string>> nodes);

}  // namespace redisdb::cmd

template <>
struct core::Decoder<redisdb::cmd::RedisBytes> {
  static core::Result<redisdb::cmd::RedisBytes> decode(const core::Json& j);
};
