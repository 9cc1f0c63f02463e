/*
 * Sends Redis commands to the cluster node that serves their key and follows the redirections
 * nodes answer with. connect() reads the slot map from the first seed that gives a usable one;
 * exec() then finds the key, hashes it to a slot, looks up the slot's master and runs the command
 * on a cached or newly opened connection. MOVED corrects the map at once and starts a background
 * refresh, while ASK affects just the command at hand. Hosts named by a node are checked against
 * the given seeds before they become known, and node() opens nothing that is not known. mu_ guards
 * the shared maps and is not held across a co_await.
 */
#include "redisdb/cluster.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <unordered_set>

#include <asio/redirect_error.hpp>

#include "core/runtime.h"
#include "redisdb/text.h"

namespace redisdb {

namespace {

// substr cuts at the end of `s`, so a text shorter than the prefix compares unequal instead of
// reading past its end.
bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// The whole string must be the number: "12a", an empty string, a leading '+' and a value beyond 64
// bits all give nothing.
std::optional<std::int64_t> to_int(const std::string& s) {
  std::int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

std::optional<std::uint16_t> to_port(std::string_view s) {
  // Five digits at most keep `v` at or below 99999, so the sum below cannot overflow before the
  // range check.
  if (s.empty() || s.size() > 5) return std::nullopt;
  unsigned v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + unsigned(c - '0');
  }
  if (v > 65535) return std::nullopt;
  return std::uint16_t(v);
}

// "host:port" as nodes write it in MOVED/ASK (IPv6 hosts are not bracketed there).
std::optional<NodeAddress> split_endpoint(std::string_view s, const std::string& fallback_host) {
  // The last colon is the separator, which is what makes bare IPv6 work: "::1:7001" splits into
  // host "::1" and port 7001.
  auto colon = s.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto port = to_port(s.substr(colon + 1));
  if (!port || *port == 0) return std::nullopt;
  NodeAddress a{std::string(s.substr(0, colon)), *port};
  // A node may leave the host out, as in ":7001", meaning the host that was asked. This is filled
  // in before the brackets are looked at, so a bracketed fallback is unwrapped as well.
  if (a.host.empty()) a.host = fallback_host;
  if (a.host.size() > 2 && a.host.front() == '[' && a.host.back() == ']') a.host = a.host.substr(1, a.host.size() - 2);
  // Redis writes "?" for a node whose host it does not know, which leaves nothing to connect to.
  if (a.host.empty() || a.host == "?") return std::nullopt;
  return a;
}

constexpr const char* kListIt = "list it among the cluster nodes to use it";

// An IP address in its one written form; nothing for a name.
std::optional<std::string> canonical_ip(const std::string& host) {
  // Parsing and printing again makes different spellings equal: "0:0:0:0:0:0:0:1" and "::1" both
  // come out as "::1", so addresses can be compared as strings.
  std::error_code ec;
  auto a = asio::ip::make_address(host, ec);
  if (ec) return std::nullopt;
  return a.to_string();
}

// One entry per byte value for the CRC16 with polynomial 0x1021 that Redis Cluster hashes keys
// with. Entry 1 starts as 0x0100, is shifted seven times to 0x8000, and the eighth step drops the
// top bit and yields 0x1021. The static is built once, on first use, and initialised thread-safely
// by the language.
const std::uint16_t* crc16_table() {
  static const auto table = [] {
    std::array<std::uint16_t, 256> t{};
    for (unsigned i = 0; i < 256; ++i) {
      std::uint16_t crc = std::uint16_t(i << 8);
      for (int b = 0; b < 8; ++b) crc = std::uint16_t((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
      t[i] = crc;
    }
    return t;
  }();
  return table.data();
}

}  // namespace

// The result must agree with the server's own hash, or each command would cost a redirection. As a
// check, "123456789" has the CRC 0x31C3, which is slot 12739 of 16384.
std::uint16_t key_slot(std::string_view key) {
  auto open = key.find('{');
  if (open != std::string_view::npos) {
    auto close = key.find('}', open + 1);
    // Only a non-empty tag replaces the key: "{user1}.a" and "{user1}.b" both hash "user1" and
    // share a slot, while "{}.a" is hashed whole. The first '{' and the first '}' after it count,
    // so "{{x}}" hashes "{x".
    if (close != std::string_view::npos && close > open + 1) key = key.substr(open + 1, close - open - 1);
  }
  const std::uint16_t* t = crc16_table();
  std::uint16_t crc = 0;
  for (unsigned char c : key) crc = std::uint16_t((crc << 8) ^ t[((crc >> 8) ^ c) & 0xFF]);
  // Masking equals a remainder only as long as kSlots is a power of two.
  return crc & (kSlots - 1);
}

// Gives the index of the first key in `cmd`, no key, or unknown for a command in none of the
// lists; route() asks the server about the unknown ones. The first key is enough, since a cluster
// serves a multi-key command only when its keys share a slot.
KeyPosition first_key(const Command& cmd) {
  using K = KeyPosition::Kind;
  if (cmd.empty()) return {K::none, 0};
  // Commands whose first argument is their first key.
  static const std::unordered_set<std::string> at_one = {"append",
                                                         "bitcount",
                                                         "bitfield",
                                                         "bitfield_ro",
                                                         "bitpos",
                                                         "blmove",
                                                         "blpop",
                                                         "brpop",
                                                         "brpoplpush",
                                                         "bzpopmax",
                                                         "bzpopmin",
                                                         "copy",
                                                         "decr",
                                                         "decrby",
                                                         "del",
                                                         "dump",
                                                         "exists",
                                                         "expire",
                                                         "expireat",
                                                         "expiretime",
                                                         "geoadd",
                                                         "geodist",
                                                         "geohash",
                                                         "geopos",
                                                         "georadius",
                                                         "georadius_ro",
                                                         "georadiusbymember",
                                                         "georadiusbymember_ro",
                                                         "geosearch",
                                                         "geosearchstore",
                                                         "get",
                                                         "getbit",
                                                         "getdel",
                                                         "getex",
                                                         "getrange",
                                                         "getset",
                                                         "hdel",
                                                         "hexists",
                                                         "hget",
                                                         "hgetall",
                                                         "hincrby",
                                                         "hincrbyfloat",
                                                         "hkeys",
                                                         "hlen",
                                                         "hmget",
                                                         "hmset",
                                                         "hrandfield",
                                                         "hscan",
                                                         "hset",
                                                         "hsetnx",
                                                         "hstrlen",
                                                         "hvals",
                                                         "incr",
                                                         "incrby",
                                                         "incrbyfloat",
                                                         "lcs",
                                                         "lindex",
                                                         "linsert",
                                                         "llen",
                                                         "lmove",
                                                         "lpop",
                                                         "lpos",
                                                         "lpush",
                                                         "lpushx",
                                                         "lrange",
                                                         "lrem",
                                                         "lset",
                                                         "ltrim",
                                                         "mget",
                                                         "move",
                                                         "mset",
                                                         "msetnx",
                                                         "persist",
                                                         "pexpire",
                                                         "pexpireat",
                                                         "pexpiretime",
                                                         "pfadd",
                                                         "pfcount",
                                                         "pfmerge",
                                                         "psetex",
                                                         "pttl",
                                                         "rename",
                                                         "renamenx",
                                                         "restore",
                                                         "restore-asking",
                                                         "rpop",
                                                         "rpoplpush",
                                                         "rpush",
                                                         "rpushx",
                                                         "sadd",
                                                         "scard",
                                                         "sdiff",
                                                         "sdiffstore",
                                                         "set",
                                                         "setbit",
                                                         "setex",
                                                         "setnx",
                                                         "setrange",
                                                         "sinter",
                                                         "sinterstore",
                                                         "sismember",
                                                         "smembers",
                                                         "smismember",
                                                         "smove",
                                                         "sort",
                                                         "sort_ro",
                                                         "spop",
                                                         "srandmember",
                                                         "srem",
                                                         "sscan",
                                                         "strlen",
                                                         "substr",
                                                         "sunion",
                                                         "sunionstore",
                                                         "touch",
                                                         "ttl",
                                                         "type",
                                                         "unlink",
                                                         "watch",
                                                         "xack",
                                                         "xadd",
                                                         "xautoclaim",
                                                         "xclaim",
                                                         "xdel",
                                                         "xlen",
                                                         "xpending",
                                                         "xrange",
                                                         "xrevrange",
                                                         "xsetid",
                                                         "xtrim",
                                                         "zadd",
                                                         "zcard",
                                                         "zcount",
                                                         "zdiffstore",
                                                         "zincrby",
                                                         "zinterstore",
                                                         "zlexcount",
                                                         "zmscore",
                                                         "zpopmax",
                                                         "zpopmin",
                                                         "zrandmember",
                                                         "zrange",
                                                         "zrangebylex",
                                                         "zrangebyscore",
                                                         "zrangestore",
                                                         "zrank",
                                                         "zrem",
                                                         "zremrangebylex",
                                                         "zremrangebyrank",
                                                         "zremrangebyscore",
                                                         "zrevrange",
                                                         "zrevrangebylex",
                                                         "zrevrangebyscore",
                                                         "zrevrank",
                                                         "zscan",
                                                         "zscore",
                                                         "zunionstore"};
  // Listing these as keyless, and not leaving them unknown, saves route() a COMMAND GETKEYS round
  // trip before each one. A new command may be added here or above; names must be lower case, as
  // the lookup lowers cmd[0].
  static const std::unordered_set<std::string> keyless = {
      "acl",      "asking",    "auth",      "bgrewriteaof", "bgsave",  "client",   "cluster",  "command",
      "config",   "dbsize",    "debug",     "discard",      "echo",    "exec",     "failover", "flushall",
      "flushdb",  "function",  "hello",     "info",         "keys",    "lastsave", "latency",  "lolwut",
      "module",   "monitor",   "multi",     "ping",         "publish", "pubsub",   "quit",     "randomkey",
      "readonly", "readwrite", "replicaof", "reset",        "role",    "save",     "scan",     "script",
      "select",   "shutdown",  "slaveof",   "slowlog",      "swapdb",  "time",     "unwatch",  "wait"};
  // A command too short to hold its key counts as keyless, so it still goes to a node, which can
  // answer with its own error.
  auto key = [&](std::size_t i) -> KeyPosition {
    if (i < cmd.size()) return {K::key, i};
    return {K::none, 0};
  };
  // For commands that state how many keys follow. In "EVAL script 2 a b" the count is at index 2
  // and the first key at 3; with a count of 0 there is no key, and a count that is no number
  // leaves the answer unknown.
  auto numkeys_then = [&](std::size_t count_at) -> KeyPosition {
    if (count_at >= cmd.size()) return {K::none, 0};
    auto n = to_int(cmd[count_at]);
    if (!n) return {K::unknown, 0};
    return *n > 0 ? key(count_at + 1) : KeyPosition{K::none, 0};
  };
  const std::string name = ascii_lower(cmd[0]);
  if (at_one.count(name)) return key(1);
  if (keyless.count(name)) return {K::none, 0};
  if (name == "eval" || name == "evalsha" || name == "eval_ro" || name == "evalsha_ro" || name == "fcall" ||
      name == "fcall_ro")
    return numkeys_then(2);
  if (name == "zunion" || name == "zinter" || name == "zdiff" || name == "zintercard" || name == "sintercard" ||
      name == "lmpop" || name == "zmpop")
    return numkeys_then(1);
  // The timeout stands before the count here, so the count is one place further on than for lmpop
  // and zmpop.
  if (name == "blmpop" || name == "bzmpop") return numkeys_then(2);
  // Index 1 is the operation: in "BITOP AND dest a b" the first key is "dest".
  if (name == "bitop") return key(2);
  if (name == "xread" || name == "xreadgroup") {
    // Options of varying number come before STREAMS, so the word has to be searched for. "XREAD
    // COUNT 10 STREAMS s 0" has it at index 3 and the key at 4.
    for (std::size_t i = 1; i < cmd.size(); ++i)
      if (ascii_lower(cmd[i]) == "streams") return key(i + 1);
    return {K::none, 0};
  }
  // For these the key follows a subcommand, as in "OBJECT ENCODING k" or "MEMORY USAGE k", so at
  // least three words are needed.
  if (cmd.size() > 2) {
    const std::string sub = ascii_lower(cmd[1]);
    if (name == "object" && sub != "help") return key(2);
    if (name == "memory" && sub == "usage") return key(2);
    if (name == "xinfo" && sub != "help") return key(2);
    if (name == "xgroup" && sub != "help") return key(2);
  }
  // What is left of these four has no key, for example "MEMORY DOCTOR" or "XINFO HELP", and need
  // not be asked about as unknown.
  if (name == "object" || name == "memory" || name == "xinfo" || name == "xgroup") return {K::none, 0};
  return {K::unknown, 0};
}

core::Result<NodeAddress> parse_node_url(const std::string& url) {
  constexpr std::string_view scheme = "redis://";
  std::string_view s = url;
  if (!starts_with(s, scheme)) return core::fail("invalid node address {}: the scheme must be redis://", url);
  s.remove_prefix(scheme.size());
  if (s.find('@') != std::string_view::npos)
    return core::fail("a node address must not carry credentials; give them as the user name and password");
  if (s.find_first_of("/?#") != std::string_view::npos)
    return core::fail("invalid node address {}: only host and port are allowed", url);
  NodeAddress a;
  std::string_view port;
  if (!s.empty() && s[0] == '[') {
    auto close = s.find(']');
    if (close == std::string_view::npos) return core::fail("invalid node address {}: unclosed bracket", url);
    a.host = std::string(s.substr(1, close - 1));
    std::string_view rest = s.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') return core::fail("invalid node address {}: invalid port", url);
      port = rest.substr(1);
    }
  } else {
    // The first colon ends the host, so an IPv6 address without brackets is refused: "fe80::1"
    // would leave ":1" as the port, which is not a number.
    auto colon = s.find(':');
    a.host = std::string(s.substr(0, colon));
    if (colon != std::string_view::npos) port = s.substr(colon + 1);
  }
  if (a.host.empty()) return core::fail("invalid node address {}: empty host", url);
  if (a.host.find_first_of(" \t\r\n[]") != std::string::npos)
    return core::fail("invalid node address {}: invalid host", url);
  if (port.empty()) {
    a.port = 6379;
  } else {
    auto p = to_port(port);
    if (!p) return core::fail("invalid node address {}: invalid port", url);
    a.port = *p;
  }
  return a;
}

// Records which hosts the user named, the base of every later may_contact() answer. Names are kept
// lower-cased and once each; those that are IP addresses also go into given_addrs_ in canonical
// form. No lock is needed, as nobody else can hold the object yet.
Cluster::Cluster(std::vector<NodeAddress> seeds, Auth auth) : auth_(std::move(auth)) {
  for (const auto& seed : seeds) {
    std::string host = ascii_lower(seed.host);
    if (auto ip = canonical_ip(host)) given_addrs_.push_back(*ip);
    if (std::find(given_hosts_.begin(), given_hosts_.end(), host) == given_hosts_.end())
      given_hosts_.push_back(std::move(host));
  }
}

// Tries the seeds in order and stops at the first that connects, answers CLUSTER SLOTS and passes
// apply_slots(). A failure moves on to the next seed, and the error returned in the end is that of
// the last one tried.
asio::awaitable<core::Result<std::shared_ptr<Cluster>>> Cluster::connect(std::vector<NodeAddress> seeds, Auth auth) {
  std::shared_ptr<Cluster> c(new Cluster(seeds, std::move(auth)));
  std::string last = "no cluster node given";
  for (const auto& seed : seeds) {
    auto conn = Connection::open({seed.host, seed.port, c->auth_.username, c->auth_.password, 0});
    auto ready = co_await conn->ready();
    if (!ready) {
      last = ready.error();
      continue;
    }
    const Command slots_cmd{"CLUSTER", "SLOTS"};
    auto r = co_await conn->exec(slots_cmd);
    if (!r) {
      last = r.error();
      continue;
    }
    if (r->is_error()) {
      last = r->str;
      continue;
    }
    auto applied = co_await c->apply_slots(*r, seed);
    if (!applied) {
      last = applied.error();
      continue;
    }
    // apply_slots() takes mu_ itself, so the lock comes after it. The seed is entered under its
    // own text because the map may name the same node differently, and its open connection is kept
    // for node() to reuse.
    std::lock_guard lk(c->mu_);
    c->known_[seed.text()] = seed;
    c->conns_[seed.text()] = conn;
    co_return c;
  }
  co_return core::fail(std::move(last));
}

// True when the host is one the user gave, by name without regard to case, or by an address equal
// to a given or resolved one. It takes mu_, so the caller must not hold it.
bool Cluster::given_host(const std::string& host) {
  const std::string h = ascii_lower(host);
  std::lock_guard lk(mu_);
  if (std::find(given_hosts_.begin(), given_hosts_.end(), h) != given_hosts_.end()) return true;
  auto ip = canonical_ip(h);
  return ip && std::find(given_addrs_.begin(), given_addrs_.end(), *ip) != given_addrs_.end();
}

asio::awaitable<bool> Cluster::may_contact(const std::string& host) {
  if (given_host(host)) co_return true;
  // Only an address is compared with what the given names resolve to: a name
  // a peer sent is never looked up.
  if (!canonical_ip(host)) co_return false;
  std::vector<std::string> names;
  {
    // The names are copied so that the lookups below run without the lock; holding it while
    // suspended would block other threads that want the maps.
    std::lock_guard lk(mu_);
    if (resolved_) co_return false;
    for (const auto& h : given_hosts_)
      if (!canonical_ip(h)) names.push_back(h);
  }
  std::vector<std::string> addrs;
  asio::ip::tcp::resolver resolver(co_await asio::this_coro::executor);
  for (const auto& name : names) {
    std::error_code ec;
    auto found = co_await resolver.async_resolve(name, "", asio::redirect_error(asio::use_awaitable, ec));
    // A name that does not resolve adds no address and does not stop the others.
    if (ec) continue;
    for (const auto& e : found) addrs.push_back(e.endpoint().address().to_string());
  }
  {
    std::lock_guard lk(mu_);
    resolved_ = true;
    // Two callers may have resolved at the same time and both append here; the duplicates change
    // nothing in the search.
    given_addrs_.insert(given_addrs_.end(), addrs.begin(), addrs.end());
  }
  co_return given_host(host);
}

// Replaces the slot map by a CLUSTER SLOTS reply. The reply is parsed and every master in it
// checked before anything is stored, so a refused reply leaves the former map as it was. `asked`
// supplies the host where the reply leaves it out.
asio::awaitable<core::Result<void>> Cluster::apply_slots(const Reply& r, const NodeAddress& asked) {
  auto map = parse_slots(r, asked.host);
  if (!map) co_return std::move(map).take_error();
  for (const auto& m : map->masters)
    if (!co_await may_contact(m.host))
      co_return core::fail(core::Code::denied, "CLUSTER SLOTS names {}, a host not given; {}", m.text(), kListIt);
  std::lock_guard lk(mu_);
  slots_ = std::move(map->slots);
  masters_ = std::move(map->masters);
  // slots_ holds indexes into masters_, so the two and master_index_ must change together under
  // one lock. known_ is only added to: nodes from an earlier map stay reachable and serve as
  // further sources for refresh().
  master_index_.clear();
  for (std::size_t i = 0; i < masters_.size(); ++i) {
    master_index_[masters_[i].text()] = std::int32_t(i);
    known_[masters_[i].text()] = masters_[i];
  }
  co_return core::Result<void>{};
}

// Points one slot at the master a MOVED reply named, without waiting for a full refresh. The
// caller must have checked that `slot` is below kSlots and that the host may be contacted, as
// entry into known_ is what lets node() open it.
void Cluster::learn(std::uint16_t slot, const NodeAddress& addr) {
  std::lock_guard lk(mu_);
  auto it = master_index_.find(addr.text());
  if (it == master_index_.end()) {
    // Redirections may name new masters without end; those no slot names any
    // longer are dropped first, so the list stays within one per slot.
    if (masters_.size() >= kSlots) compact_masters();
    // The index is taken from the size before push_back, so it names the place the new master is
    // about to fill. `it` is set afresh here because compaction clears the map.
    it = master_index_.emplace(addr.text(), std::int32_t(masters_.size())).first;
    masters_.push_back(addr);
  }
  slots_[slot] = it->second;
  known_[addr.text()] = addr;
}

// Drops masters no slot points to and renumbers the rest in order of their first slot; the caller
// holds mu_. With masters A, B, C and slots 2, 2, 0, -1 the result is masters C, A and slots 0, 0,
// 1, -1.
void Cluster::compact_masters() {
  std::vector<std::int32_t> moved(masters_.size(), -1);
  std::vector<NodeAddress> kept;
  master_index_.clear();
  for (auto& idx : slots_) {
    if (idx < 0) continue;
    // `moved` goes from old index to new, -1 meaning not yet kept. Each slot is visited once, so a
    // rewritten index is never taken for an old one.
    auto& to = moved[std::size_t(idx)];
    if (to < 0) {
      to = std::int32_t(kept.size());
      kept.push_back(masters_[std::size_t(idx)]);
      master_index_[kept.back().text()] = to;
    }
    idx = to;
  }
  masters_ = std::move(kept);
}

// Lists each master that serves at least one slot, once, in order of its lowest slot. One that
// learn() has left without slots stays in masters_ for a while but does not appear here.
std::vector<std::string> Cluster::masters() {
  std::lock_guard lk(mu_);
  std::vector<std::string> out;
  std::vector<bool> seen(masters_.size());
  for (auto idx : slots_)
    if (idx >= 0 && !seen[std::size_t(idx)]) {
      seen[std::size_t(idx)] = true;
      out.push_back(masters_[std::size_t(idx)].text());
    }
  return out;
}

void Cluster::close() {
  std::unordered_map<std::string, std::shared_ptr<Connection>> conns;
  {
    std::lock_guard lk(mu_);
    // Set in the same locked step that empties conns_, so node() cannot put a new connection in
    // after the swap. The connections are then closed without mu_ held.
    closed_ = true;
    conns.swap(conns_);
  }
  for (auto& [addr, conn] : conns) conn->close();
}

// Returns the cached connection of a node, or opens one when there is none or the old one is
// broken. Finding and inserting happen under one lock, so two callers asking for the same node
// share a connection. Unlike connect(), it does not wait for ready().
core::Result<std::shared_ptr<Connection>> Cluster::node(const std::string& addr) {
  std::lock_guard lk(mu_);
  if (closed_) return core::fail(core::Code::network, "Connection closed");
  auto it = conns_.find(addr);
  if (it != conns_.end() && !it->second->broken()) return it->second;
  auto k = known_.find(addr);
  // An address must have entered known_ as a seed, from an accepted slot map or from an accepted
  // redirection; exec_on() callers cannot reach other hosts through here.
  if (k == known_.end()) return core::fail(core::Code::denied, "{} is not a known cluster node", addr);
  auto conn = Connection::open({k->second.host, k->second.port, auth_.username, auth_.password, 0});
  conns_[addr] = conn;
  return conn;
}

std::optional<std::string> Cluster::node_for_slot(std::uint16_t slot) {
  std::lock_guard lk(mu_);
  // A negative entry marks a slot without a known master, so it must be caught before it is used
  // as an index.
  if (slots_[slot] < 0) return std::nullopt;
  return masters_[std::size_t(slots_[slot])].text();
}

// A node for commands without a key: the master of slot 0, else the first master, else any known
// node. node_for_slot() locks mu_ itself and so is called before the lock is taken here.
std::optional<std::string> Cluster::default_node() {
  if (auto n = node_for_slot(0)) return n;
  std::lock_guard lk(mu_);
  if (!masters_.empty()) return masters_.front().text();
  if (!known_.empty()) return known_.begin()->first;
  return std::nullopt;
}

// Picks the node to try first. A wrong guess costs a redirection and not a failure, so each doubt
// ends at default_node(): no key, a slot without a master, or a key that could not be found out.
asio::awaitable<std::optional<std::string>> Cluster::route(const Command& cmd) {
  KeyPosition pos = first_key(cmd);
  std::optional<std::string> key;
  if (pos.kind == KeyPosition::Kind::key) {
    key = cmd[pos.index];
  } else if (pos.kind == KeyPosition::Kind::unknown) {
    if (auto def = default_node()) {
      // The server works out the keys of a command this code does not list. An error reply or an
      // empty array leaves `key` unset.
      Command q{"COMMAND", "GETKEYS"};
      q.insert(q.end(), cmd.begin(), cmd.end());
      if (auto conn = node(*def)) {
        auto r = co_await (*conn)->exec(q);
        if (r && r->kind == Reply::Kind::array && !r->elems.empty()) key = rv_str(r->elems[0]);
      }
    }
  }
  if (key)
    if (auto n = node_for_slot(key_slot(*key))) co_return n;
  co_return default_node();
}

// Runs a command and follows redirections until a reply is final. Error replies other than MOVED,
// ASK and TRYAGAIN come back as ordinary replies; a failed Result means that the connection
// failed, a host was refused or the tries ran out.
asio::awaitable<core::Result<Reply>> Cluster::exec(Command cmd, std::shared_ptr<ReplySink> sink) {
  auto target = co_await route(cmd);
  if (!target) co_return core::fail("no cluster node is known");
  bool asking = false;
  std::string last;
  // The bound is inclusive: the first try plus kMaxRedirects more, with waits for TRYAGAIN counted
  // as well.
  for (int attempt = 0; attempt <= kMaxRedirects; ++attempt) {
    auto found = node(*target);
    if (!found) co_return std::move(found).take_error();
    auto conn = std::move(*found);
    core::Result<Reply> r = core::fail("");
    if (asking) {
      // ASKING holds for just the next command on its connection, so the two go out as one
      // pipeline and no other caller's command can come between. The reply to `cmd` is the second
      // one.
      const std::vector<Command> pair{Command{"ASKING"}, cmd};
      auto both = co_await conn->pipeline(pair);
      if (both)
        r = std::move((*both)[1]);
      else
        r = std::move(both).take_error();
    } else {
      r = co_await conn->exec(cmd, sink);
    }
    if (!r) {
      // No second try here: a broken connection does not tell whether the command was carried out,
      // and repeating an INCR could count twice. The map is refreshed since the node may be gone.
      refresh_later();
      co_return r;
    }
    if (r->kind == Reply::Kind::error) {
      std::string_view e = r->str;
      const bool moved = starts_with(e, "MOVED "), ask = starts_with(e, "ASK ");
      if (moved || ask) {
        // "MOVED <slot> <host>:<port>"
        auto sp1 = e.find(' '), sp2 = e.find(' ', sp1 + 1);
        auto slot =
            sp2 == std::string_view::npos ? std::nullopt : to_int(std::string(e.substr(sp1 + 1, sp2 - sp1 - 1)));
        std::string host_of_target = target->substr(0, target->rfind(':'));
        auto to = sp2 == std::string_view::npos ? std::nullopt : split_endpoint(e.substr(sp2 + 1), host_of_target);
        // A redirection that cannot be read is handed to the caller as the error reply it is. The
        // range check also protects the index used in learn().
        if (!slot || *slot < 0 || *slot >= std::int64_t(kSlots) || !to) co_return r;
        if (!co_await may_contact(to->host))
          co_return core::fail(core::Code::denied, "{} redirected to {}, a host not given; {}", moved ? "MOVED" : "ASK",
                               to->text(), kListIt);
        last = r->str;
        if (moved) {
          // MOVED is lasting, so the slot is corrected now for the commands that follow. Other
          // slots have often moved too, which the refresh picks up.
          learn(std::uint16_t(*slot), *to);
          refresh_later();
        } else {
          std::lock_guard lk(mu_);
          // ASK means the slot is still being moved and its owner stays the same, so slots_ is
          // left alone. The address is only made known, or node() would refuse it on the next
          // round.
          known_[to->text()] = *to;
        }
        // After a MOVED this turns ASKING off again, since the new target owns the slot.
        asking = ask;
        target = to->text();
        continue;
      }
      if (starts_with(e, "TRYAGAIN")) {
        last = r->str;
        asio::steady_timer t(co_await asio::this_coro::executor);
        // Part of the keys are still on their way between two nodes. The same target is tried
        // again after 25, 50, 75 ms and so on, and `asking` keeps its value because ASKING has to
        // be sent anew each time.
        t.expires_after(std::chrono::milliseconds(25 * (attempt + 1)));
        co_await t.async_wait(asio::use_awaitable);
        continue;
      }
    }
    co_return r;
  }
  co_return core::fail("Too many cluster redirections: {}", last);
}

// Runs a command on one given node without following redirections or starting a refresh, which
// lets refresh() use it without setting off another. Both arguments are references and must live
// until the awaited result is there.
asio::awaitable<core::Result<Reply>> Cluster::exec_on(const std::string& addr, const Command& cmd) {
  auto conn = node(addr);
  if (!conn) co_return std::move(conn).take_error();
  co_return co_await (*conn)->exec(cmd);
}

// Starts a refresh in the background unless one is running, so a burst of MOVED replies causes one
// and not many. The shared pointer passed along keeps the cluster alive until the detached
// coroutine ends.
void Cluster::refresh_later() {
  {
    std::lock_guard lk(mu_);
    if (refreshing_) return;
    refreshing_ = true;
  }
  asio::co_spawn(core::runtime().executor(), refresh(shared_from_this()), asio::detached);
}

// Asks one node after another for the slot map until a reply is accepted; if none is, the old map
// stays in use. `self` is passed by value so that the coroutine frame owns it.
asio::awaitable<void> Cluster::refresh(std::shared_ptr<Cluster> self) {
  std::vector<NodeAddress> candidates;
  {
    std::lock_guard lk(self->mu_);
    // A copy, because the lists may change while the loop below is suspended. Masters come first,
    // then known nodes not among them, such as a seed that serves no slots.
    candidates = self->masters_;
    for (auto& known : self->known_) {
      const std::string& text = known.first;  // a structured binding cannot be captured before clang 16
      if (std::none_of(candidates.begin(), candidates.end(), [&](auto& m) { return m.text() == text; }))
        candidates.push_back(known.second);
    }
  }
  for (const auto& a : candidates) {
    const Command slots_cmd{"CLUSTER", "SLOTS"};
    auto r = co_await self->exec_on(a.text(), slots_cmd);
    if (r && !r->is_error() && co_await self->apply_slots(*r, a)) break;
  }
  std::lock_guard lk(self->mu_);
  // Reset after success and failure alike, or refresh_later() would start no further refresh.
  self->refreshing_ = false;
}

}  // namespace redisdb
