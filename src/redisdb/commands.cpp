/*
 * Adapts calls whose arguments come from JSON to the Redis routines of the enclosing namespace.
 * Binary-capable arguments pass through the decoder at the end, which turns a JSON string or a hex
 * map into raw bytes. Each coroutine then takes the RedisState from its call, unwraps those bytes,
 * awaits the routine that does the work and hands its error on or shapes its result as JSON.
 * Nothing is kept here between calls.
 */
#include "redisdb/commands.h"

#include "core/json_text.h"
#include "core/text.h"
#include "redisdb/redisdb.h"

namespace redisdb::cmd {

namespace {
RedisState& state(core::Call& c) { return *c.state<RedisState>(); }

// Moves each string out, keeping the order and any duplicates; the wrappers are left without their
// bytes, so callers pass a vector they no longer need.
std::vector<std::string> bytes_of(std::vector<RedisBytes>&& in) {
  std::vector<std::string> out;
  out.reserve(in.size());
  for (auto& b : in) out.push_back(std::move(b.bytes));
  return out;
}

// The record's answer as one JSON text, its value's text moved in (a list of a
// million elements is not copied): the window then takes it in parts, and the
// page reads a hash's fields in the text's order.
core::Result<core::As<KeyValue>> value_answer(core::Result<KeyValue> r) {
  if (!r) return std::move(r).take_error();
  core::JsonTextWriter head;
  // The object is written by hand so that a value already held as JSON text can be spliced in
  // unparsed. With type string, ttl 60 and value "a" the result is
  // {"keyType":"string","ttl":60,"value":"a"}.
  head.append(R"({"keyType":)");
  core::append_json_string(head, r->keyType);
  head.append(R"(,"ttl":)");
  head.append(std::to_string(r->ttl));
  head.append(R"(,"value":)");
  core::JsonTextBytes text;
  if (core::json_text_of(r->value)) {
    text = std::move(r->value.get_binary());
  } else {
    // A value held as ordinary JSON is serialized first, so both branches leave plain JSON text
    // for the head to go before.
    const std::string v = core::dump_json(r->value);
    text.assign(v.begin(), v.end());
  }
  // The head goes in front of the bytes already there, which costs at most one shift of the value
  // and no second parse.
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

Answer<core::As<std::vector<RedisBytes>>> redis_keys(core::Call& c, std::string id, std::string pattern) {
  auto names = co_await redisdb::redis_key_bytes(state(c), id, pattern);
  if (!names) co_return std::move(names).take_error();
  core::Json out = core::Json::array();
  // The reserve needs the underlying array, reached by reference; the names are then moved in one
  // by one in the order they came.
  out.get_ref<core::Json::array_t&>().reserve(names->size());
  for (auto& n : *names) out.push_back(bytes_json(std::move(n)));
  co_return core::As<std::vector<RedisBytes>>(std::move(out));
}

Answer<core::As<std::map<std::string, std::string>>> redis_types(core::Call& c, std::string id,
                                                                 std::vector<RedisBytes> keys) {
  co_return core::as<std::map<std::string, std::string>>(
      co_await redisdb::redis_types(state(c), id, bytes_of(std::move(keys))));
}

Answer<core::As<KeyValue>> redis_get(core::Call& c, std::string id, RedisBytes key) {
  co_return value_answer(co_await redisdb::redis_get(state(c), id, key.bytes, true));
}

Answer<void> redis_set(core::Call& c, std::string id, RedisBytes key, RedisBytes value,
                       std::optional<std::int64_t> ttl) {
  // The key and value are parameters held in this coroutine's frame, so they outlive the awaited
  // call. An absent ttl is passed on as absent, not as zero.
  co_return co_await redisdb::redis_set(state(c), id, key.bytes, value.bytes, ttl);
}

Answer<void> redis_del(core::Call& c, std::string id, RedisBytes key) {
  co_return co_await redisdb::redis_del(state(c), id, key.bytes);
}

Answer<void> redis_expire(core::Call& c, std::string id, RedisBytes key, std::int64_t ttl) {
  co_return co_await redisdb::redis_expire(state(c), id, key.bytes, ttl);
}

Answer<core::As<core::Json>> redis_command(core::Call& c, std::string id, std::vector<RedisBytes> args) {
  co_return core::as<core::Json>(co_await redisdb::redis_command(state(c), id, bytes_of(std::move(args)), true));
}

}  // namespace redisdb::cmd

// Only `hex` is read from a map; a `text` beside it is ignored, even if the two disagree.
core::Result<redisdb::cmd::RedisBytes> core::Decoder<redisdb::cmd::RedisBytes>::decode(const core::Json& j) {
  if (j.is_string()) return redisdb::cmd::RedisBytes{j.get<std::string>()};
  constexpr const char* want = "expected a string or a map with `hex`";
  if (!j.is_object()) return core::fail("invalid type: {}, {}", core::detail::kind_of(j), want);
  auto hex = j.find("hex");
  if (hex == j.end() || !hex->is_string()) return core::fail("invalid value: {}", want);
  const auto& digits = hex->get_ref<const std::string&>();
  // An even length keeps digits[i + 1] in range below. An empty `hex` passes and gives empty
  // bytes.
  if (digits.size() % 2) return core::fail("invalid value: `hex` of an odd length");
  redisdb::cmd::RedisBytes out;
  out.bytes.reserve(digits.size() / 2);
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    const int hi = core::hex_digit(digits[i]), lo = core::hex_digit(digits[i + 1]);
    if (hi < 0 || lo < 0) return core::fail("invalid value: `hex` holds a character that is no hexadecimal digit");
    // The first digit of a pair is the high half: "4a" gives 4 * 16 + 10 = 74, the byte for J.
    out.bytes.push_back(static_cast<char>(hi * 16 + lo));
  }
  return out;
}
