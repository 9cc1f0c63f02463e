// The Redis tools on the job's temporary session, and the command-line splitter.
#include <algorithm>

#include "agent/agent.h"
#include "core/text.h"
#include "platform/utf8.h"
#include "redisdb/redisdb.h"

namespace agent {

namespace {

// The character at `i` and its byte length.
std::pair<char32_t, std::size_t> char_at(std::string_view s, std::size_t i) {
  return platform::utf8::next(s.substr(i));
}

}  // namespace

// Splits at spaces outside quotes, and quoted and bare pieces that touch join into one argument:
// a"b c"d gives "ab cd". A quote of the other kind inside a quoted part is plain text.
std::vector<std::string> split_cmd(std::string_view text) {
  std::vector<std::string> out;
  std::string cur;
  // Tells an empty quoted argument from no argument: SET k "" yields three parts, the last one
  // empty.
  bool started = false;
  char32_t quote = 0;
  for (std::size_t i = 0; i < text.size();) {
    auto [c, n] = char_at(text, i);
    std::string_view bytes = text.substr(i, n);
    i += n;
    if (quote) {
      if (c == quote) {
        quote = 0;
      } else if (c == '\\') {
        // Inside quotes a backslash keeps the next character literally, so \n gives "n", not a
        // line break. One at the very end of the text is dropped; outside quotes a backslash is
        // ordinary.
        if (i < text.size()) {
          auto [next, m] = char_at(text, i);
          cur.append(text.substr(i, m));
          i += m;
        }
      } else {
        cur.append(bytes);
      }
      continue;
    }
    if (core::is_space(c)) {
      if (started) {
        out.push_back(std::move(cur));
        cur.clear();
        started = false;
      }
    } else if (c == '"' || c == '\'') {
      quote = c;
      started = true;
    } else {
      cur.append(bytes);
      started = true;
    }
  }
  // Also reached with a quote still open: the rest of the text is then the last argument.
  if (started) out.push_back(std::move(cur));
  return out;
}

asio::awaitable<core::Result<Json>> run_redis(const std::string& kind, const Json& args, redisdb::RedisState& st,
                                              const std::string& id) {
  if (kind == "redis_keys") {
    std::int64_t limit = std::clamp<std::int64_t>(arg_n(args, "limit").value_or(200), 1, 3000);
    std::string pattern = arg_s(args, "pattern").value_or("*");  // blank becomes "*" in the listing
    auto keys = co_await redisdb::redis_keys(st, id, pattern);
    if (!keys) co_return std::move(keys).take_error();
    // Cut before the lookups below, because each remaining key costs a TTL command of its own.
    if (keys->size() > static_cast<std::size_t>(limit)) keys->resize(static_cast<std::size_t>(limit));
    auto types = co_await redisdb::redis_types(st, id, *keys);
    // Failed type lookups do not fail the listing; the keys then carry an empty type.
    Json type_of = types ? std::move(*types) : Json::object();
    Json entries = Json::array();
    for (const auto& key : *keys) {
      // Passed as separate arguments, so a key with spaces or quotes stays whole.
      std::vector<std::string> ask{"TTL", key};
      auto ttl = co_await redisdb::redis_command(st, id, std::move(ask));
      // Kept when the TTL command fails, which looks the same as Redis's own -1 for a key without
      // expiry. A key that vanished since the listing shows -2.
      std::int64_t t = -1;
      if (ttl && ttl->is_number_integer() && int_of(*ttl)) t = *int_of(*ttl);
      auto it = type_of.find(key);
      Json e = Json::object();
      e["key"] = key;
      e["type"] = it != type_of.end() && it->is_string() ? it->get<std::string>() : std::string();
      e["ttl"] = t;
      entries.push_back(std::move(e));
    }
    Json out = Json::object();
    out["keys"] = std::move(entries);
    co_return out;
  }
  if (kind == "redis_get") {
    auto key = arg_s(args, "key");
    if (!key) co_return core::fail("key yok");
    auto kv = co_await redisdb::redis_get(st, id, *key);
    if (!kv) co_return std::move(kv).take_error();
    Json out = Json::object();
    out["type"] = kv->keyType;
    out["value"] = std::move(kv->value);
    out["ttl"] = kv->ttl;
    co_return out;
  }
  if (kind == "redis_command") {
    auto command = arg_s(args, "command");
    if (!command) co_return core::fail("command yok");
    auto parts = split_cmd(*command);
    // Reached for blank text; a command of "" in quotes still counts as one part and is sent.
    if (parts.empty()) co_return core::fail("Boş komut");
    auto r = co_await redisdb::redis_command(st, id, std::move(parts));
    if (!r) co_return std::move(r).take_error();
    Json out = Json::object();
    out["result"] = std::move(*r);
    co_return out;
  }
  co_return core::fail("Bilinmeyen iş: {}", kind);
}

}  // namespace agent
