// A cluster connection: the slot map learnt from the nodes, one multiplexed
// connection per node opened on first use, commands routed by the hash slot of
// their first key, MOVED and ASK redirections followed a bounded number of times.
// The credentials go only to hosts the user gave (the seeds) or to an address
// one of those names resolves to: a node or a redirection naming another host
// is refused, since any peer on the way could name one.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/result.h"
#include "redisdb/connection.h"
#include "redisdb/redisdb.h"
#include "redisdb/slots.h"

namespace redisdb {

constexpr int kMaxRedirects = 5;

// CRC16 (XMODEM) of the key or of its first non-empty {hash tag}, mod 16384.
std::uint16_t key_slot(std::string_view key);

// Where a command's first key stands: an index into the command, none for a
// keyless command, or unknown (ask the server with COMMAND GETKEYS).
struct KeyPosition {
  enum class Kind { key, none, unknown } kind = Kind::unknown;
  std::size_t index = 0;
};
KeyPosition first_key(const Command& cmd);

// Reads "redis://host:port" (IPv6 hosts in brackets); the error never repeats
// an address that carries credentials.
core::Result<NodeAddress> parse_node_url(const std::string& url);

class Cluster : public std::enable_shared_from_this<Cluster> {
 public:
  struct Auth {
    std::optional<std::string> username;
    std::optional<std::string> password;
  };

  // Tries the seeds in order until one answers CLUSTER SLOTS.
  static asio::awaitable<core::Result<std::shared_ptr<Cluster>>> connect(std::vector<NodeAddress> seeds, Auth auth);

  // Routes by key slot (keyless commands go to the master of slot 0) and follows
  // redirections. Error replies are returned as replies. The sink is as
  // Connection::exec's, except after an ASK, whose reply comes whole.
  asio::awaitable<core::Result<Reply>> exec(Command cmd, std::shared_ptr<ReplySink> sink = nullptr);
  // Sends to one node as it is, without routing or redirection.
  asio::awaitable<core::Result<Reply>> exec_on(const std::string& node, const Command& cmd);
  // The masters serving slots, in the order of their first slot.
  std::vector<std::string> masters();
  // Closes every node's connection now: commands in flight and later ones fail.
  void close();

 private:
  Cluster(std::vector<NodeAddress> seeds, Auth auth);

  // The connection to a known node; an address never learnt is refused.
  core::Result<std::shared_ptr<Connection>> node(const std::string& addr);
  // Whether the credentials may go to `host`: a seed's host, or an address a
  // seed's name resolves to (resolved once, when first needed).
  asio::awaitable<bool> may_contact(const std::string& host);
  bool given_host(const std::string& host);
  std::optional<std::string> default_node();
  std::optional<std::string> node_for_slot(std::uint16_t slot);
  asio::awaitable<std::optional<std::string>> route(const Command& cmd);
  // Applies a CLUSTER SLOTS reply; `asked` is the node that answered (for empty hosts).
  asio::awaitable<core::Result<void>> apply_slots(const Reply& r, const NodeAddress& asked);
  void learn(std::uint16_t slot, const NodeAddress& addr);
  void compact_masters();  // with mu_ held
  void refresh_later();
  static asio::awaitable<void> refresh(std::shared_ptr<Cluster> self);

  Auth auth_;
  std::mutex mu_;
  std::vector<std::int32_t> slots_ = std::vector<std::int32_t>(kSlots, -1);  // into masters_, -1 unassigned
  std::vector<NodeAddress> masters_;
  std::unordered_map<std::string, std::int32_t> master_index_;  // by text()
  std::unordered_map<std::string, NodeAddress> known_;
  std::unordered_map<std::string, std::shared_ptr<Connection>> conns_;
  bool refreshing_ = false;
  std::vector<std::string> given_hosts_;  // the seeds' hosts, lower case
  std::vector<std::string> given_addrs_;  // their addresses, once resolved
  bool resolved_ = false;
  bool closed_ = false;
};

}  // namespace redisdb
