// SSH for the remote shell and the assistant: the connect routine with
// trust-on-first-use host keys and one login attempt, session channels driven by
// an I/O thread of their own, one-off commands, and the terminal registry.
//
// Threading: a Connection is used by one party at a time: the connect routine,
// then the requests of its channel (run on the blocking pool), then the channel's
// I/O thread once it runs. One running I/O thread per connection, serving all
// of its channels.
#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/app.h"
#include "core/result.h"

namespace ssh {

// Host-key trust for one host and port against known_hosts.json: a JSON object
// of "{host}:{port}" -> fingerprint (SHA-256 of the key blob, Base64 without
// padding). Every check re-reads the file; additions rewrite it atomically under
// one process-wide lock.
struct ClientHandler {
  std::string host;  // exactly as the caller gave it
  std::filesystem::path known_hosts;
  std::uint16_t port = 0;

  // Accepts a key recorded for this member or new to the file (then recorded).
  // Refuses with "Unknown server key" when another key is recorded, and with a
  // text naming the problem when the file cannot be read, parsed or written
  // (only a missing file counts as empty; a refused check never writes).
  core::Result<void> check_server_key(const std::string& fingerprint) const;
};

// An authenticated connection; dropping the last reference closes it.
class Connection;
using ConnectionPtr = std::shared_ptr<Connection>;

struct Login {
  std::string host;
  std::uint16_t port = 22;
  std::string username;
  std::optional<std::string> password;     // also the private key's passphrase
  std::optional<std::string> private_key;  // key file text; blank means password login
};

// Resolves and connects, checks the host key (known_hosts.json in the app's data
// directory), logs in once (key when `private_key` holds a non-blank character,
// else password). Failures are the Turkish texts ready to show.
asio::awaitable<core::Result<ConnectionPtr>> connect_handle(core::App& app, Login login);

// Sends the library's disconnect message (by application). For a connection whose
// channel has ended; blocking.
void disconnect(Connection& conn);
// Shuts the connection's socket down at once, from any thread: calls blocked on
// it fail and a running channel ends. Nothing is sent.
void abort(Connection& conn);

// A session channel that is not running yet. Its requests block on the network:
// they run on the blocking pool. Each fails only when it cannot be handed over
// (the library's text); a refusal by the server is ignored, as with want-reply unset.
class Channel {
 public:
  ~Channel();
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // "xterm-256color", cols x rows characters, 0 x 0 pixels, no terminal modes.
  asio::awaitable<core::Result<void>> request_pty(std::uint32_t cols, std::uint32_t rows);
  asio::awaitable<core::Result<void>> request_shell();
  asio::awaitable<core::Result<void>> request_subsystem(std::string name);
  // With `refusal_fails`, the server's refusal is a failure too (the library's text).
  asio::awaitable<core::Result<void>> request_exec(std::string command, bool refusal_fails = false);

  struct Impl;
  explicit Channel(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Opens a session channel and waits for the server's confirmation (library text on failure).
asio::awaitable<core::Result<std::unique_ptr<Channel>>> open_channel(ConnectionPtr conn);

// What a running channel reports, on its I/O thread, in arrival order.
struct StreamHandlers {
  // One call per data or extended-data message, bytes as received.
  std::function<void(std::span<const std::uint8_t> bytes, bool extended)> on_data;
  std::function<void(std::uint32_t status)> on_exit_status;  // may be empty
  // When the pump has taken all the socket had and is about to wait for more;
  // may be empty. Output gathered from on_data goes on from here.
  std::function<void()> on_idle;
  bool end_on_eof = true;  // else the channel runs on until it is closed
  // Once, last, after the channel is released: end of file, close, the
  // connection gone, a Close, or the last Sender released. Not called when the
  // process ends. For the pump's last channel, the I/O thread has let go of
  // the connection by then: it may serve the next channel at once.
  std::function<void()> on_end;
};

// The sending end of a running channel's command queue. Copies share the queue;
// when the last copy goes, the queue closes and the channel ends. Commands are
// performed in queue order. Thread-safe.
class Sender {
 public:
  Sender() = default;
  Sender(const Sender& o);
  Sender& operator=(const Sender& o);
  Sender(Sender&& o) noexcept;
  Sender& operator=(Sender&& o) noexcept;
  ~Sender();

  // Each answers false when the I/O thread no longer takes commands.
  // Bytes are sent as the channel's window allows while output keeps flowing.
  bool write(std::string bytes) const;
  bool resize(std::uint32_t cols, std::uint32_t rows) const;  // window-change, 0 x 0 pixels
  bool close() const;                                         // after the queued writes
  // Identifies the queue (the same for every copy).
  std::uint64_t id() const;
  explicit operator bool() const { return q_ != nullptr; }

  struct Queue;
  explicit Sender(std::shared_ptr<Queue> q);

 private:
  void release();
  std::shared_ptr<Queue> q_;
};

// Hands the channel to an I/O thread of its own, which runs until the channel
// ends, and answers the queue's first Sender.
Sender run(std::unique_ptr<Channel> channel, StreamHandlers handlers);
// Several channels of one connection on one I/O thread (the connection's
// library session serves one thread), each with its own queue and reports, until
// the last of them ends. Every channel of the connection must be among them.
std::vector<Sender> run_together(std::vector<std::pair<std::unique_ptr<Channel>, StreamHandlers>> channels);

// Waits until no channel's I/O thread runs (tests end their sessions with it
// before their application goes). False after `limit`.
bool wait_channels_idle(std::chrono::milliseconds limit);

// Output of one command run with run_command.
struct CommandOutput {
  std::optional<std::uint32_t> exit_status;  // the last one reported
  std::string out, err;                      // raw bytes
  bool dropped = false;                      // a chunk of either stream was dropped
};

// Runs `command` on a channel of `conn` until the channel closes. Each stream
// keeps whole chunks while it holds fewer than `max_stream` bytes; later chunks
// are dropped. Failures: "Kanal açılamadı: {}", "Komut başlatılamadı: {}" (with
// `refusal_fails`, also when the server refuses the command).
asio::awaitable<core::Result<CommandOutput>> run_command(ConnectionPtr conn, std::string command,
                                                         std::size_t max_stream, bool refusal_fails = false);

// Terminal sessions of the SSH page: session id -> sender of its pump's queue.
struct SshState {
  std::mutex mu;
  std::unordered_map<std::string, Sender> sessions;
};

}  // namespace ssh
