// Redis sessions: the registry of live connections (single servers and
// clusters), the operations on them and the conversion of replies to JSON.
//
// Other modules use this header only. A typical use:
//
//   auto st = c.state<redisdb::RedisState>();
//   QCO_TRY(co_await redisdb::redis_connect(*st, id, host, port, user, pass, db, cluster, nodes));
//   auto reply = co_await redisdb::redis_command(*st, id, {"GET", "k"});   // JSON
//   auto value = co_await redisdb::redis_get(*st, id, "k");                // KeyValue
//   co_await redisdb::redis_close(*st, id);
//
// Every operation is a coroutine on the runtime's executor and answers a value
// or one failure text; none throws. Failure texts never carry a password.
#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/json.h"
#include "core/record.h"
#include "core/result.h"
#include "redisdb/resp.h"

namespace redisdb {

class Connection;
class Cluster;

// One command: the name, then its arguments, each sent as one bulk string.
using Command = std::vector<std::string>;

// A handle onto one live session: a single multiplexed connection or a cluster
// connection. Copies are cheap and share the connection, which closes when the
// last copy is dropped.
class Conn {
 public:
  Conn() = default;
  explicit Conn(std::shared_ptr<Connection> single) : single_(std::move(single)) {}
  explicit Conn(std::shared_ptr<Cluster> cluster) : cluster_(std::move(cluster)) {}

  bool is_cluster() const { return cluster_ != nullptr; }
  bool valid() const { return single_ || cluster_; }
  Connection* single() const { return single_.get(); }
  Cluster* cluster() const { return cluster_.get(); }
  // Closes the live connection now, for every handle: commands still waiting
  // on it (a BLPOP, a stalled reply) fail with "Connection closed".
  void close() const;

 private:
  std::shared_ptr<Connection> single_;
  std::shared_ptr<Cluster> cluster_;
};

// The process-wide registry of sessions by id (matched byte for byte). The lock
// is held for map operations only, never while connecting or talking to a server.
struct RedisState {
  struct Registry {
    std::mutex mu;
    std::unordered_map<std::string, Conn> sessions;
    std::once_flag shutdown_hook;  // sessions are dropped while the runtime still runs
  };
  std::shared_ptr<Registry> registry = std::make_shared<Registry>();
};

// Opens a session and registers it under `session_id` once it is open,
// replacing a session of the same id, which is closed as redis_close closes
// one; a failed connect leaves the
// registry as it was. Single server: host text as given, `db` (default 0),
// RESP2, plain TCP. Cluster: `db` is ignored; the nodes come from
// `cluster_node_urls`. A user name counts only when it is not blank, a password
// only when it is not empty; both are passed on untrimmed.
// Failures: "Bağlantı kurulamadı: {}", "Cluster kurulamadı: {}", "Bağlantı hatası: {}".
asio::awaitable<core::Result<void>> redis_connect(RedisState& st, std::string session_id, std::string host,
                                                  std::uint16_t port, std::optional<std::string> username,
                                                  std::optional<std::string> password, std::optional<std::int64_t> db,
                                                  std::optional<bool> cluster,
                                                  std::optional<std::vector<std::string>> nodes);

// A connection opened as redis_connect opens one, registered nowhere: the
// caller owns it (the assistant's jobs, whose deliveries of one id must not
// replace each other's).
asio::awaitable<core::Result<Conn>> open_conn(std::string host, std::uint16_t port, std::optional<std::string> username,
                                              std::optional<std::string> password, std::optional<std::int64_t> db,
                                              std::optional<bool> cluster,
                                              std::optional<std::vector<std::string>> nodes);

// A copy of the session's handle, or "Redis oturumu bulunamadı".
asio::awaitable<core::Result<Conn>> get_conn(RedisState& st, const std::string& session_id);

// Removes the session and closes its connection: commands still in flight
// fail at once. Sends nothing and never fails.
asio::awaitable<void> redis_close(RedisState& st, const std::string& session_id);

// Sends one command and awaits its reply (the handle is held until then). A server error anywhere in the reply,
// a transport failure or a cluster routing failure is the failure text. Commands
// that would take over the shared connection (subscriptions, MONITOR, CLIENT
// REPLY OFF|SKIP, replication) are refused with "Bu komut bu konsolda desteklenmiyor: {}".
// A sink is as Connection::exec's: errors among the elements it took are its own to tell.
asio::awaitable<core::Result<Reply>> run(Conn conn, Command cmd, std::shared_ptr<ReplySink> sink = nullptr);

// The raw command line: "Komut yok" for an empty list, else the reply as JSON.
// `text`: an array or a set comes as one JSON text (core::json_text), written
// while the reply is read, instead of a tree.
asio::awaitable<core::Result<core::Json>> redis_command(RedisState& st, const std::string& session_id,
                                                        std::vector<std::string> args, bool text = false);

// Key names matching `pattern` (blank means "*") by SCAN ... COUNT 500 from cursor
// 0, stopping at cursor 0 or once 3000 names are collected; sorted by bytes, no
// duplicates. On a cluster every master is walked with its own cursor, the cap
// counting across them.
asio::awaitable<core::Result<std::vector<std::string>>> redis_keys(RedisState& st, const std::string& session_id,
                                                                   const std::string& pattern);
// The same walk, the names as the server's bytes (sorted and unique as bytes):
// names that are not UTF-8 stay apart and usable.
asio::awaitable<core::Result<std::vector<std::string>>> redis_key_bytes(RedisState& st, const std::string& session_id,
                                                                        const std::string& pattern);

// Key name -> TYPE text (a JSON object). Single server: one pipeline, any error
// fails all. Cluster: one key at a time, a key whose TYPE fails is left out.
asio::awaitable<core::Result<core::Json>> redis_types(RedisState& st, const std::string& session_id,
                                                      const std::vector<std::string>& keys);

// One key read with its type and time to live.
struct KeyValue {
  std::string keyType;
  std::int64_t ttl = -1;
  core::Json value;
};
constexpr auto quorin_fields(const KeyValue*) {
  return core::fields("KeyValue", core::req("keyType", &KeyValue::keyType), core::req("ttl", &KeyValue::ttl),
                      core::req("value", &KeyValue::value));
}

// `text`: the value as the command answers it: a list's or a set's elements
// as one JSON text (core::json_text) instead of a tree, and bytes that are not
// UTF-8 kept as bytes_json has them (redisdb::cmd::redis_get tells where).
asio::awaitable<core::Result<KeyValue>> redis_get(RedisState& st, const std::string& session_id, const std::string& key,
                                                  bool text = false);
// SET key value [EX ttl when ttl >= 1].
asio::awaitable<core::Result<void>> redis_set(RedisState& st, const std::string& session_id, const std::string& key,
                                              const std::string& value, std::optional<std::int64_t> ttl);
asio::awaitable<core::Result<void>> redis_del(RedisState& st, const std::string& session_id, const std::string& key);
// EXPIRE key ttl when ttl >= 1, else PERSIST key.
asio::awaitable<core::Result<void>> redis_expire(RedisState& st, const std::string& session_id, const std::string& key,
                                                 std::int64_t ttl);

// Conversions (pure, never fail).
// A map key with no text of its own (an array, a map...) is the compact JSON
// text of its value; such texts, escaped once more for every level a key
// nests in a key, share one budget per reply (64 MiB): past it the reply
// converts to null.
core::Json rv_to_json(Reply r);
// As rv_to_json, failing with "reply too large" past that budget.
core::Result<core::Json> rv_to_json_checked(Reply r);
// An array's or a set's rv_to_json written as JSON text (core::json_text),
// without the tree; any other reply as rv_to_json.
core::Json rv_to_json_text(Reply r);
std::optional<std::string> rv_str(const Reply& r);
std::vector<std::string> flat_strings(Reply r);

// Bytes as the page has them: a string when they are valid UTF-8, else
// {"text": with U+FFFD, "hex": the bytes in lowercase hexadecimal}.
core::Json bytes_json(std::string_view bytes);
core::Json bytes_json(std::string&& bytes);  // valid UTF-8 moved in

// Helpers behind the operations above, public for their tests.
std::string utf8_lossy(std::string_view bytes);  // U+FFFD per maximal invalid subpart
std::string utf8_lossy(std::string&& bytes);
std::string double_text(double d);  // shortest round trip, never an exponent
std::vector<std::string> cluster_node_urls(const std::string& host, std::uint16_t port,
                                           const std::vector<std::string>& nodes);
// The score of a sorted-set member: a number, null for inf/nan, else the text.
core::Json score_json(const std::string& text);

// The value views of a hash and a sorted set, from a flat reply (anything else
// reads as empty; an odd last element is dropped). A hash is an object of field
// -> value, a field given twice (two fields alike once made valid UTF-8) in its
// first place with its last value; a sorted set is an array of {member, score}.
// `text` gives them as one JSON text (core::json_text). Linear in the reply.
core::Json hash_json(Reply r, bool text);
core::Json zset_json(Reply r, bool text);

// The object of keys[i] -> values[i], a key given again in its first place
// with its last value (as operator[] would make it, without a search per key).
core::Json object_of(std::vector<std::string> keys, std::vector<core::Json> values);

}  // namespace redisdb
