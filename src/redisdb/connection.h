// One multiplexed connection to one server: any number of commands in flight
// from any thread, written in order and paired with their replies in order.
#pragma once

#include <asio.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "redisdb/redisdb.h"
#include "redisdb/resp.h"

namespace redisdb {

struct ConnectOptions {
  std::string host;  // resolved as given
  std::uint16_t port = 6379;
  std::optional<std::string> username;  // sent only with a password
  std::optional<std::string> password;
  std::int64_t db = 0;  // SELECT in the set-up when not 0
};

class ConnectionCore;

class Connection {
 public:
  // Starts connecting at once; commands sent before the set-up is done wait for it
  // and fail with its error if it fails.
  static std::shared_ptr<Connection> open(ConnectOptions opts);
  ~Connection();  // closes the socket; nothing is sent
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // The outcome of connecting and the set-up exchange (AUTH, SELECT).
  asio::awaitable<core::Result<void>> ready();
  // Replies are returned as the server sent them, error replies included; the
  // failure is a transport or protocol failure. Top-level pushes are dropped,
  // but for the one that answers an UNSUBSCRIBE, PUNSUBSCRIBE or SUNSUBSCRIBE.
  // With a sink, a reply that is an array or a set is handed to it element by
  // element as it is read, and comes back as that aggregate without them.
  asio::awaitable<core::Result<Reply>> exec(const Command& cmd, std::shared_ptr<ReplySink> sink = nullptr);
  // Several commands written in one go; one reply per command, in order.
  asio::awaitable<core::Result<std::vector<Reply>>> pipeline(const std::vector<Command>& cmds);
  // True once the connection has failed or closed; every later command fails.
  bool broken() const;
  // Closes the socket now, from any thread: commands in flight and later ones fail.
  void close();
  const std::string& address() const { return address_; }

 private:
  explicit Connection(std::shared_ptr<ConnectionCore> core, std::string address);
  std::shared_ptr<ConnectionCore> core_;
  std::string address_;
};

}  // namespace redisdb
