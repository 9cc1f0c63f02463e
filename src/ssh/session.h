// Inside the ssh module: the libssh objects behind Connection and Channel.
#pragma once

#include <libssh/callbacks.h>
#include <libssh/libssh.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "ssh/ssh.h"

namespace ssh {

class Connection {
 public:
  explicit Connection(ssh_session s) : s_(s) {}
  ~Connection() { ssh_free(s_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ssh_session session() const { return s_; }

 private:
  ssh_session s_;
};

struct Channel::Impl {
  struct Message {
    std::vector<std::uint8_t> bytes;
    bool extended;
  };

  explicit Impl(ConnectionPtr c);
  ~Impl();

  ConnectionPtr conn;
  ssh_channel ch = nullptr;
  ssh_channel_callbacks_struct callbacks{};
  // Where messages go once the channel runs; before that they wait in `early`
  // (output may come before the answer to a request).
  StreamHandlers* sink = nullptr;
  std::vector<Message> early;
  std::optional<std::uint32_t> early_exit;
  bool eof = false;
  bool exited = false;  // exit status or exit signal seen
  bool closed = false;
};

// The library's text for the last failure on `s`.
std::string error_text(ssh_session s);

}  // namespace ssh
