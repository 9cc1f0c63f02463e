// Operations on a session: raw commands, key browsing, values by type.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "platform/utf8.h"
#include "redisdb/cluster.h"
#include "redisdb/connection.h"
#include "redisdb/redisdb.h"
#include "redisdb/text.h"
#include "redisdb/view.h"

namespace redisdb {

namespace {

// The walk tests this after a whole SCAN page, so a list can end somewhat above it. It counts
// names as they arrive, before duplicates are removed.
constexpr std::size_t kKeyCap = 3000;

// Commands after which the server sends replies that belong to no request (or
// none at all), which would break the pairing for every other command.
std::optional<std::string> takes_over(const Command& cmd) {
  if (cmd.empty()) return std::nullopt;
  const std::string name = ascii_lower(cmd[0]);
  static const char* const whole[] = {"subscribe", "psubscribe", "ssubscribe", "monitor", "sync", "psync"};
  for (const char* w : whole)
    if (name == w) return cmd[0];
  // Outside subscribe mode these answer once per channel named (once when none is).
  if ((name == "unsubscribe" || name == "punsubscribe" || name == "sunsubscribe") && cmd.size() > 2) return cmd[0];
  // At least three words are needed before cmd[2] may be read. CLIENT REPLY ON passes, since
  // replies keep coming after it.
  if (name == "client" && cmd.size() >= 3 && ascii_lower(cmd[1]) == "reply") {
    const std::string mode = ascii_lower(cmd[2]);
    if (mode == "off" || mode == "skip") return fmt::format("{} {} {}", cmd[0], cmd[1], cmd[2]);
  }
  return std::nullopt;
}

// Turns an error found anywhere in a reply into a failure. Replies that do not come through run
// (exec_on, pipeline) have to be passed through here by their callers.
core::Result<Reply> check(core::Result<Reply> r) {
  if (!r) return r;
  // This runs before attributes are unwrapped, so an error inside an attribute's own pairs fails
  // the reply too.
  if (const Reply* e = r->find_error()) return core::fail(utf8_lossy(std::string_view(e->str)));
  // An attribute only tells about the reply it stands before: that is the answer.
  while (r->kind == Reply::Kind::attribute && !r->elems.empty()) {
    // The last element is moved to a local first: it lives inside r->elems, which the assignment
    // to *r replaces.
    Reply data = std::move(r->elems.back());
    *r = std::move(data);
  }
  return r;
}

// Digits with an optional leading '+', no overflow.
std::uint64_t cursor_of(const Reply& r) {
  // Whatever cannot be read as a cursor gives 0, which scan_walk takes as the end of the walk, so
  // a malformed cursor stops the loop.
  auto s = rv_str(r);
  if (!s) return 0;
  std::string_view v = *s;
  if (!v.empty() && v[0] == '+') v.remove_prefix(1);
  if (v.empty()) return 0;
  std::uint64_t c = 0;
  for (char ch : v) {
    if (ch < '0' || ch > '9') return 0;
    std::uint64_t d = std::uint64_t(ch - '0');
    // Tests before multiplying. With c = 1844674407370955161, the digit 5 still fits and gives
    // UINT64_MAX, while 6 makes the right side one smaller than c and the result 0.
    if (c > (UINT64_MAX - d) / 10) return 0;
    c = c * 10 + d;
  }
  return c;
}

// A flat reply's elements as flat_strings gives them, but a bulk string's as its bytes.
std::vector<std::string> raw_strings(Reply&& r) {
  std::vector<std::string> out;
  if (r.kind != Reply::Kind::array && r.kind != Reply::Kind::set) return out;
  out.reserve(r.elems.size());
  // An element without text becomes an empty string instead of being skipped, so positions match
  // those of the reply.
  for (auto& e : r.elems)
    out.push_back(e.kind == Reply::Kind::bulk ? std::move(e.str) : rv_str(e).value_or(std::string()));
  return out;
}

// One SCAN walk (of the server, or of one cluster node); true when the cap is reached.
asio::awaitable<core::Result<bool>> scan_walk(const Conn& conn, const std::string* node, const std::string& pattern,
                                              std::vector<std::string>& names) {
  std::uint64_t cursor = 0;
  for (;;) {
    Command cmd{"SCAN", std::to_string(cursor), "MATCH", pattern, "COUNT", "500"};
    // Only a placeholder: one of the two branches below replaces it.
    core::Result<Reply> r = core::fail("");
    // A cursor has meaning only for the server that issued it, so each step of a cluster walk is
    // pinned to the same node. exec_on does not go through run, hence the explicit check.
    if (node)
      r = check(co_await conn.cluster()->exec_on(*node, cmd));
    else
      r = co_await run(conn, std::move(cmd));
    if (!r) co_return std::move(r).take_error();
    // A reply that is not a cursor and a list ends this walk without a failure; the names gathered
    // so far stay.
    if (r->kind != Reply::Kind::array || r->elems.size() != 2) co_return false;
    cursor = cursor_of(r->elems[0]);
    for (auto& name : raw_strings(std::move(r->elems[1]))) names.push_back(std::move(name));
    // Only cursor 0 ends a walk; a page without names does not. It is tested before the cap: if
    // one master finishes with exactly 3000 names, this answers false and the next master is still
    // asked for a page.
    if (cursor == 0) co_return false;
    if (names.size() >= kKeyCap) co_return true;
  }
}

}  // namespace

core::Json score_json(const std::string& text) {
  auto v = parse_float(text);
  if (!v) return text;
  // JSON has no notation for infinity or NaN.
  if (!std::isfinite(*v)) return nullptr;
  return *v;
}

// The handle is taken by value, so the connection outlives the wait even when the registry drops
// its copy. Refused commands are told first, whether or not the handle is valid.
asio::awaitable<core::Result<Reply>> run(Conn conn, Command cmd, std::shared_ptr<ReplySink> sink) {
  if (auto what = takes_over(cmd)) co_return core::fail("Bu komut bu konsolda desteklenmiyor: {}", *what);
  if (!conn.valid()) co_return core::fail("Redis oturumu bulunamadı");
  if (conn.is_cluster()) co_return check(co_await conn.cluster()->exec(std::move(cmd), std::move(sink)));
  co_return check(co_await conn.single()->exec(cmd, std::move(sink)));
}

namespace {

// A value view as JSON text, written while the reply is read.
// `bytes`: elements that are not UTF-8 as bytes_json has them.
asio::awaitable<core::Result<core::Json>> view(const Conn& conn, Command cmd, ViewWriter::Shape shape, bool bytes) {
  // Shared with the connection: run gets one reference, and the one kept here is read after the
  // reply has ended.
  auto w = std::make_shared<ViewWriter>(shape, bytes);
  auto r = co_await run(conn, std::move(cmd), w);
  if (!r) co_return std::move(r).take_error();
  // Elements the writer took are not in the returned reply, so check cannot have seen an error
  // among them; the writer reports it.
  if (w->error()) co_return core::fail(utf8_lossy(std::string_view(*w->error())));
  // The writer was never started, as for an integer or a null, so the whole reply is still in r
  // and is converted from there.
  if (!w->began()) co_return ViewWriter::of(shape, std::move(*r), bytes);
  co_return std::move(*w).take();
}

}  // namespace

asio::awaitable<core::Result<core::Json>> redis_command(RedisState& st, const std::string& session_id,
                                                        std::vector<std::string> args, bool text) {
  // Tested before the session lookup, so an empty command gets this text even when the session
  // does not exist.
  if (args.empty()) co_return core::fail("Komut yok");
  auto conn = co_await get_conn(st, session_id);
  if (!conn) co_return std::move(conn).take_error();
  if (text) co_return co_await view(*conn, std::move(args), ViewWriter::Shape::list, false);
  auto r = co_await run(*conn, std::move(args));
  if (!r) co_return std::move(r).take_error();
  co_return rv_to_json_checked(std::move(*r));
}

asio::awaitable<core::Result<std::vector<std::string>>> redis_keys(RedisState& st, const std::string& session_id,
                                                                   const std::string& pattern) {
  auto names = co_await redis_key_bytes(st, session_id, pattern);
  if (!names) co_return names;
  // Names alike once made texts are one text.
  bool mended = false;
  for (auto& n : *names)
    if (!platform::utf8::valid(n)) {
      n = utf8_lossy(std::string_view(n));
      mended = true;
    }
  if (mended) {
    // Replacing bytes can change the order and make names equal: "a" followed by 0xFE and "a"
    // followed by 0xFF both end in U+FFFD. When nothing was replaced, the list is still sorted and
    // unique from redis_key_bytes.
    std::stable_sort(names->begin(), names->end());
    names->erase(std::unique(names->begin(), names->end()), names->end());
  }
  co_return names;
}

asio::awaitable<core::Result<std::vector<std::string>>> redis_key_bytes(RedisState& st, const std::string& session_id,
                                                                        const std::string& pattern_in) {
  auto conn = co_await get_conn(st, session_id);
  if (!conn) co_return std::move(conn).take_error();
  const std::string pattern = is_blank(pattern_in) ? std::string("*") : pattern_in;
  std::vector<std::string> names;
  if (conn->is_cluster()) {
    // Every master has its own keyspace and cursor.
    for (const auto& node : conn->cluster()->masters()) {
      // All masters add to the same list, which is how the cap spans them. A failure on one master
      // fails the whole call, and the names already collected are dropped.
      auto capped = co_await scan_walk(*conn, &node, pattern, names);
      if (!capped) co_return std::move(capped).take_error();
      if (*capped) break;
    }
  } else {
    auto capped = co_await scan_walk(*conn, nullptr, pattern, names);
    if (!capped) co_return std::move(capped).take_error();
  }
  // SCAN may return a key more than once, and std::unique drops only neighbours, so sorting has to
  // come first.
  std::stable_sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  co_return names;
}

asio::awaitable<core::Result<core::Json>> redis_types(RedisState& st, const std::string& session_id,
                                                      const std::vector<std::string>& keys) {
  // Answered without looking up the session, so an unknown session id is not noticed here.
  if (keys.empty()) co_return core::Json::object();
  auto conn = co_await get_conn(st, session_id);
  if (!conn) co_return std::move(conn).take_error();
  std::vector<std::string> names;
  std::vector<core::Json> types;
  if (conn->is_cluster()) {
    // Keys can belong to different nodes, so each TYPE is routed on its own.
    for (const auto& k : keys) {
      Command cmd{"TYPE", k};
      auto r = co_await run(*conn, std::move(cmd));
      if (!r) continue;
      names.push_back(utf8_lossy(std::string_view(k)));
      types.push_back(rv_str(*r).value_or(std::string()));
    }
    co_return object_of(std::move(names), std::move(types));
  }
  std::vector<Command> cmds;
  cmds.reserve(keys.size());
  for (const auto& k : keys) cmds.push_back({"TYPE", k});
  auto replies = co_await conn->single()->pipeline(cmds);
  if (!replies) co_return std::move(replies).take_error();
  // Wrapping the replies in one array lets a single check find an error in any of them and lets
  // flat_strings return the types in the order of the keys.
  auto all = check(Reply::array(std::move(*replies)));
  if (!all) co_return std::move(all).take_error();
  auto texts = flat_strings(std::move(*all));
  // Names and types are paired by position, so the loop stops at the shorter list.
  for (std::size_t i = 0; i < keys.size() && i < texts.size(); ++i) {
    names.push_back(utf8_lossy(std::string_view(keys[i])));
    types.push_back(std::move(texts[i]));
  }
  co_return object_of(std::move(names), std::move(types));
}

asio::awaitable<core::Result<KeyValue>> redis_get(RedisState& st, const std::string& session_id, const std::string& key,
                                                  bool text) {
  auto conn = co_await get_conn(st, session_id);
  if (!conn) co_return std::move(conn).take_error();
  KeyValue kv;
  Command type_cmd{"TYPE", key};
  auto type = co_await run(*conn, std::move(type_cmd));
  if (!type) co_return std::move(type).take_error();
  // The type picks the reading command below, so it is asked first. Without a text it counts as
  // "none", which selects no command.
  kv.keyType = rv_str(*type).value_or("none");
  Command ttl_cmd{"TTL", key};
  auto ttl = co_await run(*conn, std::move(ttl_cmd));
  if (!ttl) co_return std::move(ttl).take_error();
  // Redis answers -1 for a key without expiry and -2 for a missing key; a reply that is no integer
  // reads as -1.
  kv.ttl = ttl->kind == Reply::Kind::integer ? ttl->integer : -1;

  const std::string& t = kv.keyType;
  // The range 0 to -1 covers the whole list or sorted set. A type not named here, such as stream
  // or none, leaves the command empty and the value null.
  Command cmd = t == "string" ? Command{"GET", key}
                : t == "list" ? Command{"LRANGE", key, "0", "-1"}
                : t == "set"  ? Command{"SMEMBERS", key}
                : t == "hash" ? Command{"HGETALL", key}
                : t == "zset" ? Command{"ZRANGE", key, "0", "-1", "WITHSCORES"}
                              : Command{};
  if (cmd.empty()) {
    kv.value = nullptr;
  } else if (text && t == "string") {
    auto r = co_await run(*conn, std::move(cmd));
    if (!r) co_return std::move(r).take_error();
    // The key may be gone since TYPE was asked; GET then answers null, which takes the general
    // conversion.
    if (r->kind == Reply::Kind::bulk) {
      kv.value = bytes_json(std::move(r->str));
    } else {
      auto v = rv_to_json_checked(std::move(*r));
      if (!v) co_return std::move(v).take_error();
      kv.value = std::move(*v);
    }
  } else if (text) {
    using S = ViewWriter::Shape;
    auto v = co_await view(*conn, std::move(cmd), t == "hash" ? S::hash : t == "zset" ? S::zset : S::list, true);
    if (!v) co_return std::move(v).take_error();
    kv.value = std::move(*v);
  } else {
    auto r = co_await run(*conn, std::move(cmd));
    if (!r) co_return std::move(r).take_error();
    // In RESP2 both arrive as a flat array of alternating items, so the general conversion would
    // show a plain list; these two pair the items up.
    if (t == "hash" || t == "zset") {
      kv.value = t == "hash" ? hash_json(std::move(*r), false) : zset_json(std::move(*r), false);
    } else {
      auto v = rv_to_json_checked(std::move(*r));
      if (!v) co_return std::move(v).take_error();
      kv.value = std::move(*v);
    }
  }
  co_return kv;
}

asio::awaitable<core::Result<void>> redis_set(RedisState& st, const std::string& session_id, const std::string& key,
                                              const std::string& value, std::optional<std::int64_t> ttl) {
  auto conn = co_await get_conn(st, session_id);
  if (!conn) co_return std::move(conn).take_error();
  Command cmd{"SET", key, value};
  // Without EX, SET also removes an expiry the key had before.
  if (ttl && *ttl >= 1) {
    cmd.push_back("EX");
    cmd.push_back(std::to_string(*ttl));
  }
  auto r = co_await run(*conn, std::move(cmd));
  if (!r) co_return std::move(r).take_error();
  co_return core::Result<void>{};
}

asio::awaitable<core::Result<void>> redis_del(RedisState& st, const std::string& session_id, const std::string& key) {
  auto conn = co_await get_conn(st, session_id);
  if (!conn) co_return std::move(conn).take_error();
  Command cmd{"DEL", key};
  // The number of deleted keys is not looked at, so deleting a missing key succeeds.
  auto r = co_await run(*conn, std::move(cmd));
  if (!r) co_return std::move(r).take_error();
  co_return core::Result<void>{};
}

asio::awaitable<core::Result<void>> redis_expire(RedisState& st, const std::string& session_id, const std::string& key,
                                                 std::int64_t ttl) {
  auto conn = co_await get_conn(st, session_id);
  if (!conn) co_return std::move(conn).take_error();
  // EXPIRE with zero or a negative time would delete the key at once, so such values remove the
  // expiry instead. The 0 that either command answers for a missing key counts as success.
  Command cmd = ttl >= 1 ? Command{"EXPIRE", key, std::to_string(ttl)} : Command{"PERSIST", key};
  auto r = co_await run(*conn, std::move(cmd));
  if (!r) co_return std::move(r).take_error();
  co_return core::Result<void>{};
}

}  // namespace redisdb
