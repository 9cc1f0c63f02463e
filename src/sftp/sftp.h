// SFTP for the SFTP panel and the assistant: an SFTP version 3 client of our own
// over a few SSH channels of one connection (request ids, so operations run side
// by side; 10 s per awaited reply; OpenSSH's limits and fsync extensions), the
// panel's transfers, and the session registry.
#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/json.h"
#include "core/record.h"
#include "core/result.h"
#include "ssh/ssh.h"

namespace sftp {

// Attributes as the server sent them; absent fields stay empty.
struct Attrs {
  std::optional<std::uint64_t> size;
  std::optional<std::uint32_t> uid, gid, permissions, atime, mtime;
};

// One entry of a directory reply. `filename` is the raw name (bytes as sent).
struct Name {
  std::string filename;
  Attrs attrs;
};

// One entry of `sftp_list`.
struct FileEntry {
  std::string name;
  bool is_dir = false;
  std::uint64_t size = 0;
  std::uint64_t mtime = 0;
  std::uint32_t permissions = 0;
};
constexpr auto quorin_fields(const FileEntry*) {
  return core::fields("FileEntry", core::req("name", &FileEntry::name), core::req("is_dir", &FileEntry::is_dir),
                      core::req("size", &FileEntry::size), core::req("mtime", &FileEntry::mtime),
                      core::req("permissions", &FileEntry::permissions));
}

// Open flags of SSH_FXP_OPEN.
inline constexpr std::uint32_t kRead = 0x01, kWrite = 0x02, kAppend = 0x04, kCreate = 0x08, kTruncate = 0x10,
                               kExclusive = 0x20;

inline constexpr std::chrono::seconds kReplyLimit{10};

// One SFTP session. Shared by the operations running on it; when the last
// reference goes, its channels end. A server answers one channel's requests one
// after another, and a commit to stable storage holds all of them up: files
// opened on the session are spread over up to kChannels channels (each its own
// server process), so their commits run side by side. A handle names its
// channel; every other request goes over the first. Every method may be called from any task at
// any time. Failures are the client's texts: "{status}: {message}",
// "I/O: {}", "Timeout", "Unexpected packet", "Limit exceeded: {}", or the
// breach of the protocol. Replies are awaited at most kReplyLimit, except
// write acknowledgements.
class Client {
 public:
  struct Core;
  class Request;  // a request sent whose reply is awaited later (pipelining)
  using RequestPtr = std::shared_ptr<Request>;

  ~Client();

  asio::awaitable<core::Result<std::string>> realpath(std::string path);
  // Every entry, "." and ".." included, in the server's order.
  asio::awaitable<core::Result<std::vector<Name>>> read_dir(std::string path);
  asio::awaitable<core::Result<std::string>> open(std::string path, std::uint32_t flags);  // the handle
  asio::awaitable<core::Result<void>> close(std::string handle);
  void close_unawaited(std::string handle);
  asio::awaitable<core::Result<void>> mkdir(std::string path);
  asio::awaitable<core::Result<void>> rmdir(std::string path);
  asio::awaitable<core::Result<void>> remove(std::string path);
  asio::awaitable<core::Result<void>> rename(std::string from, std::string to);
  asio::awaitable<core::Result<Attrs>> stat(std::string path);     // follows links
  asio::awaitable<core::Result<Attrs>> lstat(std::string path);    // a link's own attributes
  asio::awaitable<core::Result<Attrs>> fstat(std::string handle);  // of the file the handle holds open
  // Commits the file to stable storage where the server offers it; else nothing.
  asio::awaitable<core::Result<void>> fsync(std::string handle);
  // The same, started now and awaited later; only where has_fsync().
  RequestPtr start_fsync(const std::string& handle);
  asio::awaitable<core::Result<void>> finish_fsync(RequestPtr r);

  // Reads and writes in flight: start now, await in any order.
  RequestPtr start_read(const std::string& handle, std::uint64_t offset, std::uint32_t len);
  // The bytes, or none at end of file.
  asio::awaitable<core::Result<std::optional<std::string>>> finish_read(RequestPtr r);
  RequestPtr start_write(const std::string& handle, std::uint64_t offset, std::string_view data);
  asio::awaitable<core::Result<void>> finish_write(RequestPtr r);
  // Whether its reply (or failure) is in: awaiting it then does not wait.
  static bool answered(const RequestPtr& r);
  // Whether two handles of ours go over the same channel (server process).
  static bool same_channel(const std::string& a, const std::string& b);

  // Whole-file transfers on this session take turns: at most kTransfersAtOnce
  // (fewer when the server's handle limit is lower) run at a time, the others
  // wait in the order they asked. A turn ends with its Turn.
  static constexpr int kTransfersAtOnce = 16;
  class Turn {
   public:
    Turn(Turn&& o) noexcept : core_(std::move(o.core_)) {}
    Turn& operator=(Turn&&) = delete;
    ~Turn();

   private:
    friend class Client;
    explicit Turn(std::shared_ptr<Core> c) : core_(std::move(c)) {}
    std::shared_ptr<Core> core_;
  };
  asio::awaitable<Turn> take_turn();

  // Largest read and write request bodies for this server (and handle length).
  std::uint32_t read_length() const;
  std::uint32_t write_length(std::size_t handle_len) const;
  bool has_fsync() const;
  // Whether every transfer at once could hold a second handle on any one
  // channel without taking the place of another's first.
  bool has_handles_to_spare() const;

  static constexpr std::size_t kChannels = 4;

  // One channel's reply matching and its sending end.
  struct Lane {
    std::shared_ptr<Core> core;
    ssh::Sender sender;  // the only one: the channel ends with this client
  };
  explicit Client(std::vector<Lane> lanes);

 private:
  struct Reply;
  RequestPtr send(Lane& lane, std::string packet, std::uint32_t id);
  static std::uint32_t next_id(Core& core);
  std::uint32_t next_id();  // on the first channel
  static asio::awaitable<core::Result<Reply>> await(RequestPtr r, bool limited);
  asio::awaitable<core::Result<Reply>> call(Lane& lane, std::string packet, std::uint32_t id);
  asio::awaitable<core::Result<Reply>> call(std::string packet, std::uint32_t id);
  asio::awaitable<core::Result<void>> call_ok(Lane& lane, std::string packet, std::uint32_t id);
  asio::awaitable<core::Result<void>> call_ok(std::string packet, std::uint32_t id);
  asio::awaitable<core::Result<Attrs>> attrs_of(std::uint8_t type, std::string path);
  static core::Result<Attrs> attrs_reply(core::Result<Reply> r);
  asio::awaitable<core::Result<void>> start(Lane& lane);
  // The lane a handle of ours names, and the server's handle.
  std::pair<Lane*, std::string_view> route(const std::string& handle);
  friend asio::awaitable<core::Result<std::shared_ptr<Client>>> open_session(ssh::ConnectionPtr conn);

  std::vector<Lane> lanes_;
  std::shared_ptr<Core> core_;  // the first channel's: its settings and the turns
};
using ClientPtr = std::shared_ptr<Client>;

// A new channel on `conn` running the "sftp" subsystem, then the session's
// start (version, limits). Failures: "Kanal açılamadı: {}", "SFTP subsystem
// hatası: {}", "SFTP başlatılamadı: {}". The further channels are opened the
// same way; a server that refuses one gets fewer, and no failure.
asio::awaitable<core::Result<ClientPtr>> open_session(ssh::ConnectionPtr conn);

// The panel's whole-file transfers, with their Turkish texts. A download goes
// to a temporary file beside `local`, renamed over it only when complete.
asio::awaitable<core::Result<void>> download(ClientPtr client, std::string remote, std::filesystem::path local);
asio::awaitable<core::Result<void>> upload(ClientPtr client, std::filesystem::path local, std::string remote);

// SFTP sessions of the panel: session id -> connection and client.
struct SftpConn {
  ssh::ConnectionPtr handle;
  ClientPtr client;
};
struct SftpState {
  std::mutex mu;
  std::unordered_map<std::string, SftpConn> sessions;
};

// A reference to the session's client, or "SFTP oturumu bulunamadı".
core::Result<ClientPtr> get_sftp(SftpState& state, const std::string& id);

}  // namespace sftp
