// The SFTP client: requests matched to replies by id, over a few channels.
#include <atomic>
#include <deque>

#include "core/async_event.h"
#include "core/runtime.h"
#include "platform/host.h"
#include "sftp/protocol.h"
#include "sftp/sftp.h"

namespace sftp {

using namespace wire;

namespace {

// 256 KiB, the packet size assumed until the server announces its own; the incoming limit derived
// from it is 1 MiB.
constexpr std::uint32_t kPacketLimit = 262144;
// Larger packets are a breach (a reply is at most a read length plus headers).
constexpr std::uint32_t kIncomingLimit = 4 * kPacketLimit;
constexpr const char* kClosed = "I/O: channel closed";

core::Error unexpected() { return core::fail("Unexpected packet"); }

}  // namespace

// Codes 0 to 8 index the table and anything higher is shown by number: code 2 with message "x"
// gives "No such file: x", code 9 gives "Unknown status 9: x".
std::string wire::status_text(std::uint32_t code, std::string_view message) {
  static const char* names[] = {"Ok",          "Eof",           "No such file",    "Permission denied",    "Failure",
                                "Bad message", "No connection", "Connection lost", "Operation unsupported"};
  std::string name = code < std::size(names) ? names[code] : fmt::format("Unknown status {}", code);
  return fmt::format("{}: {}", name, platform::utf8_lossy(message));
}

struct Client::Reply {
  std::uint8_t type = 0;
  std::string body;  // after the id
};

// One request in flight. It is shared between the caller that awaits it and the pending map, and
// it settles with either a reply or a failure.
class Client::Request {
 public:
  std::shared_ptr<Core> core;  // of the channel it went over
  std::uint32_t id = 0;
  std::shared_ptr<core::AsyncEvent> done = core::AsyncEvent::create(core::runtime().executor());
  // Under Core::mu.
  std::optional<Reply> reply;
  std::optional<std::string> failure;
};

// Shared with the channel's handlers, which outlive the Client by a moment.
struct Client::Core {
  // Guards the pending map, the input buffer and `dead`, as well as the outcome fields of each
  // Request sent over this channel.
  std::mutex mu;
  // Keyed by request id. An entry is added before its packet is written and removed by the reply,
  // a failure or a timeout.
  std::unordered_map<std::uint32_t, RequestPtr> pending;
  std::string in;
  // The first reason the channel ended. Once set it stays: send() fails new requests with it and
  // feed() ignores further bytes.
  std::optional<std::string> dead;
  std::atomic<std::uint32_t> next_id{1};
  // Raised by open() before its request goes out and by read_dir() after the reply. Closing lowers
  // it, so it also serves open() as the load of the channel.
  std::atomic<long> open_handles{0};

  // Transfers holding a turn, and those waiting for one (oldest first).
  std::mutex turn_mu;
  // Turns are counted in the first lane's Core only, since take_turn() goes through core_; they
  // cover the whole client, not one channel.
  int turns = 0;
  std::deque<std::shared_ptr<core::AsyncEvent>> waiting;

  // Fixed by the start.
  std::uint32_t packet_limit = kPacketLimit;
  std::uint64_t max_read = 0, max_write = 0, max_handles = 0;  // 0: not announced
  bool fsync = false, hardlink = false, statvfs = false;

  // Whole packets out of the byte stream, on the channel's thread.
  void feed(std::span<const std::uint8_t> bytes) {
    // Replies are matched under the lock, while the events are set after it is released, so a
    // woken waiter does not run straight into a held mutex.
    std::vector<std::pair<RequestPtr, Reply>> ready;
    {
      std::lock_guard lk(mu);
      if (dead) return;
      in.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
      std::size_t pos = 0;
      // Takes packets while a whole one is buffered. With 20 bytes and a first length of 9, the
      // packet is bytes 4 to 12 and pos becomes 13. The 7 bytes left hold the next length; if that
      // is above 3, they wait for the next call.
      while (in.size() - pos >= 4) {
        Reader head(std::string_view(in).substr(pos, 4));
        std::uint32_t len = head.u32();
        if (len == 0 || len > kIncomingLimit) {
          fail_all_locked(len ? "Bad message length" : "Empty packet");
          return;
        }
        if (in.size() - pos - 4 < len) break;
        std::string_view pkt = std::string_view(in).substr(pos + 4, len);
        pos += 4 + len;
        Reply r;
        // The length is known to be at least 1 here, so the type byte exists.
        r.type = static_cast<std::uint8_t>(pkt[0]);
        std::uint32_t id = 0;  // the version reply carries none: it answers request 0
        if (r.type == VERSION) {
          r.body.assign(pkt.substr(1));
        } else {
          Reader rd(pkt.substr(1));
          id = rd.u32();
          if (!rd.ok()) {
            fail_all_locked("Packet without request id");
            return;
          }
          // Skips the type byte and the four id bytes, which rd.ok() has just shown to be present.
          r.body.assign(pkt.substr(5));
        }
        auto it = pending.find(id);
        if (it == pending.end()) continue;  // its waiter gave up
        ready.emplace_back(it->second, std::move(r));
        pending.erase(it);
      }
      // Consumed bytes are dropped once after the loop; erasing inside it would invalidate the
      // offsets that pos counts from.
      in.erase(0, pos);
      for (auto& [req, reply] : ready) req->reply = std::move(reply);
    }
    for (auto& [req, reply] : ready) req->done->set();
  }

  void end(const std::string& why) {
    std::lock_guard lk(mu);
    fail_all_locked(why);
  }

  // Needs mu held. A later call cannot replace the first reason, and it finds nothing pending,
  // because send() adds no request once `dead` is set. Waiters woken here take mu before they read
  // the failure, so setting the events under the lock is in order.
  void fail_all_locked(const std::string& why) {
    if (!dead) dead = why;
    for (auto& [id, req] : pending) {
      req->failure = *dead;
      req->done->set();
    }
    pending.clear();
    in.clear();
  }
};

// At least one lane is required. core_ is read out of lanes_, so lanes_ has to be declared before
// it in the class.
Client::Client(std::vector<Lane> lanes) : lanes_(std::move(lanes)), core_(lanes_.front().core) {}
Client::~Client() = default;

// The counter wraps after 4294967295; the 0 drawn next is skipped and the caller gets 1.
std::uint32_t Client::next_id(Core& core) {
  std::uint32_t id = core.next_id++;
  return id ? id : core.next_id++;  // 0 stays the version request's
}
std::uint32_t Client::next_id() { return next_id(*core_); }

// A handle of ours is the lane's number in one byte, then the server's handle.
std::pair<Client::Lane*, std::string_view> Client::route(const std::string& handle) {
  // Read as unsigned so that bytes from 128 up do not turn into huge indexes. A handle of byte 1
  // followed by "abc" gives the second lane and "abc". The returned view points into `handle`,
  // which must outlive its use.
  std::size_t at = handle.empty() ? 0 : static_cast<std::uint8_t>(handle[0]);
  if (at >= lanes_.size()) return {&lanes_.front(), {}};  // no handle of ours: the server refuses it
  return {&lanes_[at], std::string_view(handle).substr(1)};
}

// Sends without waiting for the reply, which lets a caller keep several requests in flight and
// await them later. Trouble is not returned directly: the request comes back already settled with
// a failure, for await() to report.
Client::RequestPtr Client::send(Lane& lane, std::string packet, std::uint32_t id) {
  auto r = std::make_shared<Request>();
  r->core = lane.core;
  r->id = id;
  Core& core = *lane.core;
  {
    std::lock_guard lk(core.mu);
    if (core.dead) {
      r->failure = *core.dead;
      r->done->set();
      return r;
    }
    // Registered before the write; otherwise a quick reply could reach feed() first, find no
    // waiter and be dropped.
    core.pending[id] = r;
  }
  // Pending, it may be failed by the channel's thread at any moment: its
  // `failure` is read and written under the lock only.
  if (!lane.sender.write(std::move(packet))) {
    std::lock_guard lk(core.mu);
    core.pending.erase(id);
    // The channel may have ended between registering and writing, in which case its own reason is
    // kept.
    if (!r->failure) r->failure = kClosed;
    r->done->set();
  }
  return r;
}

// Waits for the event, then decides by the request's fields under the lock and not by how the wait
// ended, so a reply arriving right at the limit still counts. On a timeout the id is taken out of
// the map and a late reply is ignored by feed(). Without `limited` only a reply or the end of the
// channel finishes the wait.
asio::awaitable<core::Result<Client::Reply>> Client::await(RequestPtr r, bool limited) {
  std::optional<core::AsyncEvent::Duration> limit;
  if (limited) limit = kReplyLimit;
  co_await r->done->wait(limit);
  std::lock_guard lk(r->core->mu);
  if (r->reply) co_return std::move(*r->reply);
  if (r->failure) co_return core::fail("{}", *r->failure);
  r->core->pending.erase(r->id);
  co_return core::fail("Timeout");
}

asio::awaitable<core::Result<Client::Reply>> Client::call(Lane& lane, std::string packet, std::uint32_t id) {
  auto r = send(lane, std::move(packet), id);
  auto reply = co_await await(std::move(r), true);
  co_return reply;
}

asio::awaitable<core::Result<Client::Reply>> Client::call(std::string packet, std::uint32_t id) {
  auto reply = co_await call(lanes_.front(), std::move(packet), id);
  co_return reply;
}

namespace {

// A status reply as a result: OK is success, anything else its text.
core::Result<void> status_of(std::uint8_t type, const std::string& body) {
  // The code and the message must both parse, even for OK, so a cut-off status is an error and not
  // a success.
  if (type != STATUS) return unexpected();
  Reader rd(body);
  std::uint32_t code = rd.u32();
  std::string_view msg = rd.str();
  if (!rd.ok()) return core::fail("Malformed status reply");
  if (code == OK) return {};
  return core::fail("{}", status_text(code, msg));
}

// Returns the server's bare handle; the caller puts the lane byte in front before handing it out
// or to route().
core::Result<std::string> handle_of(std::uint8_t type, const std::string& body) {
  if (type == STATUS) {
    auto s = status_of(type, body);
    if (!s) return std::move(s).take_error();
    return unexpected();  // an OK status is no handle
  }
  if (type != HANDLE) return unexpected();
  Reader rd(body);
  std::string h(rd.str());
  if (!rd.ok()) return core::fail("Malformed handle reply");
  return h;
}

}  // namespace

// For requests whose only valid answer is a status: a transport failure and a refusal by the
// server both come back as an error.
asio::awaitable<core::Result<void>> Client::call_ok(Lane& lane, std::string packet, std::uint32_t id) {
  auto reply = co_await call(lane, std::move(packet), id);
  if (!reply) co_return std::move(reply).take_error();
  co_return status_of(reply->type, reply->body);
}

asio::awaitable<core::Result<void>> Client::call_ok(std::string packet, std::uint32_t id) {
  auto r = co_await call_ok(lanes_.front(), std::move(packet), id);
  co_return r;
}

// Must be the first exchange on a lane: it uses id 0, under which feed() files the version reply,
// and it fills the limits and extension flags that later calls read. The lane is taken by
// reference and must stay in place until this finishes.
asio::awaitable<core::Result<void>> Client::start(Lane& lane) {
  Core* c = lane.core.get();
  std::string pkt = Packet(INIT).u32(3).done();
  auto v = co_await call(lane, std::move(pkt), 0);
  if (!v) co_return std::move(v).take_error();
  if (v->type != VERSION) co_return unexpected();
  Reader rd(v->body);
  rd.u32();  // whatever version the server names is accepted
  bool limits = false;
  while (rd.ok() && !rd.at_end()) {
    // The two initialisers run left to right, so the name is read before its version; the four
    // limits further down rely on the same rule.
    std::string_view name = rd.str(), version = rd.str();
    if (!rd.ok()) break;
    if (name == "limits@openssh.com") limits = version == "1";
    if (name == "fsync@openssh.com") c->fsync = version == "1";
    if (name == "hardlink@openssh.com") c->hardlink = version == "1";
    if (name == "statvfs@openssh.com") c->statvfs = version == "2";
  }
  if (!rd.ok()) co_return core::fail("Malformed version reply");
  // Without this extension the limits stay 0, and the lengths are worked out from the default
  // packet size.
  if (!limits) co_return core::Result<void>{};
  std::uint32_t id = next_id(*c);
  std::string ask = Packet(EXTENDED, id).str("limits@openssh.com").done();
  auto l = co_await call(lane, std::move(ask), id);
  if (!l) co_return std::move(l).take_error();
  // A server that names the extension but refuses the request fails the start of this lane.
  if (l->type != EXTENDED_REPLY) {
    auto s = status_of(l->type, l->body);
    co_return s ? unexpected() : std::move(s).take_error();
  }
  Reader lr(l->body);
  std::uint64_t packet = lr.u64(), read = lr.u64(), write = lr.u64(), handles = lr.u64();
  if (!lr.ok()) co_return core::fail("Malformed limits reply");
  // A zero keeps the default, and a larger value than ours is cut to 262144.
  if (packet) c->packet_limit = static_cast<std::uint32_t>(std::min<std::uint64_t>(packet, kPacketLimit));
  // At most 524288, half of what feed() accepts, so that a full data reply with its headers stays
  // below the incoming limit.
  c->max_read = std::min<std::uint64_t>(read, kIncomingLimit / 2);
  c->max_write = std::min<std::uint64_t>(write, kPacketLimit);
  c->max_handles = handles;
  co_return core::Result<void>{};
}

namespace {

// A channel of `conn` running the "sftp" subsystem, with the handlers that feed `core`.
asio::awaitable<core::Result<std::pair<std::unique_ptr<ssh::Channel>, ssh::StreamHandlers>>> sftp_channel(
    ssh::ConnectionPtr conn, std::shared_ptr<Client::Core> core) {
  // The connection pointer is taken by value, as each channel of the session needs its own share
  // of it.
  auto ch = co_await ssh::open_channel(std::move(conn));
  if (!ch) co_return core::fail(ch.code(), "Kanal açılamadı: {}", ch.error());
  std::string subsystem = "sftp";  // named: g++ 12 mishandles prvalue arguments of coroutines
  auto sub = co_await (*ch)->request_subsystem(std::move(subsystem));
  if (!sub) co_return core::fail(sub.code(), "SFTP subsystem hatası: {}", sub.error());
  ssh::StreamHandlers h;
  h.on_data = [core](std::span<const std::uint8_t> bytes, bool extended) {
    if (!extended) core->feed(bytes);  // the subsystem's stderr is not protocol
  };
  h.on_end = [core] { core->end(kClosed); };
  co_return std::pair{std::move(*ch), std::move(h)};
}

}  // namespace

// Opens up to kChannels channels, hands them to the I/O thread together, then starts the protocol
// on each in turn. Only the first channel is required, both to open and to start; with fewer
// others the client still works, with fewer lanes.
asio::awaitable<core::Result<ClientPtr>> open_session(ssh::ConnectionPtr conn) {
  // Every channel is opened before the connection's I/O thread takes them all.
  std::vector<std::shared_ptr<Client::Core>> cores;
  std::vector<std::pair<std::unique_ptr<ssh::Channel>, ssh::StreamHandlers>> channels;
  while (channels.size() < Client::kChannels) {
    auto core = std::make_shared<Client::Core>();
    auto ch = co_await sftp_channel(conn, core);
    if (!ch) {
      if (channels.empty()) co_return std::move(ch).take_error();
      break;  // the server allows fewer sessions
    }
    cores.push_back(std::move(core));
    channels.push_back(std::move(*ch));
  }
  std::vector<ssh::Sender> senders = ssh::run_together(std::move(channels));
  std::vector<Client::Lane> lanes;
  // cores[i] and senders[i] must belong to the same channel, or replies would be matched in the
  // wrong pending map.
  for (std::size_t i = 0; i < senders.size(); ++i) lanes.push_back({std::move(cores[i]), std::move(senders[i])});
  auto client = std::make_shared<Client>(std::move(lanes));
  // The first lane is core_, whose limits and flags are used for the whole client, so its failure
  // ends the session.
  auto started = co_await client->start(client->lanes_.front());
  if (!started) co_return core::fail(started.code(), "SFTP başlatılamadı: {}", started.error());
  // A further channel that does not start is let go.
  for (std::size_t i = 1; i < client->lanes_.size();) {
    // After an erase the next lane moves into place i, so i advances only on success: if lane 1 of
    // 0, 1, 2 fails, the old lane 2 is started as lane 1. Erasing is possible only here, before
    // handles exist, because a handle stores its lane's index.
    auto more = co_await client->start(client->lanes_[i]);
    if (more)
      ++i;
    else
      client->lanes_.erase(client->lanes_.begin() + static_cast<std::ptrdiff_t>(i));
  }
  co_return client;
}

// Without an announced limit, 9 bytes are kept for the type (1), the id (4) and the data length
// (4): 262144 - 9 = 262135.
std::uint32_t Client::read_length() const {
  return core_->max_read ? static_cast<std::uint32_t>(core_->max_read) : core_->packet_limit - 9;
}
std::uint32_t Client::write_length(std::size_t handle_len) const {
  // An announced write limit is used as it is, whatever the handle's length. Otherwise 21 bytes go
  // to the type (1), id (4), handle length (4), offset (8) and data length (4), plus the handle
  // itself: one of ours with 5 bytes leaves 262144 - 21 - 4 = 262119.
  if (core_->max_write) return static_cast<std::uint32_t>(core_->max_write);
  // The server sees the handle without our lane byte.
  return core_->packet_limit - 21 - static_cast<std::uint32_t>(handle_len > 0 ? handle_len - 1 : 0);
}
bool Client::has_fsync() const { return core_->fsync; }
// A server that announced no handle limit counts as having enough. The limit compared is the first
// lane's alone.
bool Client::has_handles_to_spare() const {
  return !core_->max_handles || core_->max_handles >= 2 * static_cast<std::uint64_t>(kTransfersAtOnce);
}

asio::awaitable<core::Result<std::string>> Client::realpath(std::string path) {
  std::uint32_t id = next_id();
  std::string pkt = Packet(REALPATH, id).str(path).done();
  auto r = co_await call(std::move(pkt), id);
  if (!r) co_return std::move(r).take_error();
  if (r->type == STATUS) {
    auto s = status_of(r->type, r->body);
    co_return s ? unexpected() : std::move(s).take_error();
  }
  if (r->type != NAME) co_return unexpected();
  Reader rd(r->body);
  // Only the first name is used. A count of zero gets its own error, since reading on would report
  // a malformed reply instead.
  std::uint32_t count = rd.u32();
  if (rd.ok() && count == 0) co_return core::fail("no file");
  std::string_view name = rd.str();
  if (!rd.ok()) co_return core::fail("Malformed name reply");
  co_return platform::utf8_lossy(name);
}

// Works on the first channel throughout: opens the directory, reads batches of names until the
// server reports the end, then closes it. The result is all or nothing, so a failure on the way
// discards the names already read.
asio::awaitable<core::Result<std::vector<Name>>> Client::read_dir(std::string path) {
  if (core_->max_handles && core_->open_handles >= static_cast<long>(core_->max_handles))
    co_return core::fail("Limit exceeded: Handle limit reached");
  std::uint32_t id = next_id();
  std::string pkt = Packet(OPENDIR, id).str(path).done();
  auto opened = co_await call(std::move(pkt), id);
  if (!opened) co_return std::move(opened).take_error();
  auto handle = handle_of(opened->type, opened->body);
  if (!handle) co_return std::move(handle).take_error();
  // From here on each way out has to close the handle, which also lowers this count again.
  ++core_->open_handles;
  // The close functions route by the lane byte and need this form, while the READDIR packets built
  // here carry the bare handle.
  const std::string ours = std::string(1, '\0') + *handle;  // on the first channel
  std::vector<Name> names;
  for (;;) {
    id = next_id();
    std::string pkt = Packet(READDIR, id).str(*handle).done();
    auto r = co_await call(std::move(pkt), id);
    core::Result<void> failed{};
    if (!r) {
      failed = std::move(r).take_error();
    } else if (r->type == STATUS) {
      Reader rd(r->body);
      // The end-of-file status is the normal end of the listing; other statuses are errors, OK
      // included, because it brings no names.
      if (rd.u32() == EOF_ && rd.ok()) break;
      failed = status_of(r->type, r->body);
      if (failed) failed = unexpected();
    } else if (r->type != NAME) {
      failed = unexpected();
    } else {
      Reader rd(r->body);
      // The count comes from the server, so the loop also stops when the body runs out, and an
      // entry that was not read whole is not kept.
      for (std::uint32_t n = rd.u32(); n > 0 && rd.ok(); --n) {
        Name e;
        e.filename = rd.str();
        rd.str();  // the long listing form
        e.attrs = rd.attrs();
        if (rd.ok()) names.push_back(std::move(e));
      }
      if (!rd.ok()) failed = core::fail("Malformed name reply");
    }
    if (!failed) {
      // The close is sent without waiting, so the caller gets the error that stopped the listing
      // and not one from the close.
      close_unawaited(ours);
      co_return std::move(failed).take_error();
    }
  }
  auto closed = co_await close(ours);
  if (!closed) co_return std::move(closed).take_error();
  co_return names;
}

asio::awaitable<core::Result<std::string>> Client::open(std::string path, std::uint32_t flags) {
  // The channel with the fewest files open; counted from the choice on, so
  // that opens asked at once spread.
  std::size_t at = 0;
  // Only a strictly smaller count wins, so ties go to the lower index: counts 2, 1, 1 choose lane
  // 1.
  for (std::size_t i = 1; i < lanes_.size(); ++i)
    if (lanes_[i].core->open_handles < lanes_[at].core->open_handles) at = i;
  Lane& lane = lanes_[at];
  Core& c = *lane.core;
  if (c.max_handles && c.open_handles >= static_cast<long>(c.max_handles))
    co_return core::fail("Limit exceeded: handle limit reached");
  ++c.open_handles;
  std::uint32_t id = next_id(c);
  std::string pkt = Packet(OPEN, id).str(path).u32(flags).no_attrs().done();
  auto r = co_await call(lane, std::move(pkt), id);
  core::Result<std::string> handle = r ? handle_of(r->type, r->body) : std::move(r).take_error();
  if (!handle) {
    // Gives back the place counted above, since a failed open leaves no handle that close() could
    // be called with.
    --c.open_handles;
    co_return handle;
  }
  // The lane byte goes in front so that route() sends later requests for this file over the
  // channel that opened it.
  co_return std::string(1, static_cast<char>(at)) + *handle;
}

// The count drops before the request is sent, so the place is free whether or not the close
// succeeds. A handle must therefore be closed once only.
asio::awaitable<core::Result<void>> Client::close(std::string handle) {
  auto [lane, raw] = route(handle);
  --lane->core->open_handles;
  std::uint32_t id = next_id(*lane->core);
  std::string pkt = Packet(CLOSE, id).str(raw).done();
  auto r = co_await call_ok(*lane, std::move(pkt), id);
  co_return r;
}

// For ways out that cannot or need not wait. The request is written directly and not entered in
// the pending map.
void Client::close_unawaited(std::string handle) {
  auto [lane, raw] = route(handle);
  --lane->core->open_handles;
  lane->sender.write(Packet(CLOSE, next_id(*lane->core)).str(raw).done());  // its reply matches no request
}

asio::awaitable<core::Result<void>> Client::mkdir(std::string path) {
  std::uint32_t id = next_id();
  std::string pkt = Packet(MKDIR, id).str(path).no_attrs().done();
  auto r = co_await call_ok(std::move(pkt), id);
  co_return r;
}

asio::awaitable<core::Result<void>> Client::rmdir(std::string path) {
  std::uint32_t id = next_id();
  std::string pkt = Packet(RMDIR, id).str(path).done();
  auto r = co_await call_ok(std::move(pkt), id);
  co_return r;
}

asio::awaitable<core::Result<void>> Client::remove(std::string path) {
  std::uint32_t id = next_id();
  std::string pkt = Packet(REMOVE, id).str(path).done();
  auto r = co_await call_ok(std::move(pkt), id);
  co_return r;
}

asio::awaitable<core::Result<void>> Client::rename(std::string from, std::string to) {
  std::uint32_t id = next_id();
  std::string pkt = Packet(RENAME, id).str(from).str(to).done();
  auto r = co_await call_ok(std::move(pkt), id);
  co_return r;
}

asio::awaitable<core::Result<Attrs>> Client::stat(std::string path) {
  auto r = co_await attrs_of(STAT, std::move(path));
  co_return r;
}

asio::awaitable<core::Result<Attrs>> Client::lstat(std::string path) {
  auto r = co_await attrs_of(LSTAT, std::move(path));
  co_return r;
}

// Goes over the lane that opened the file, as the other handle requests do; path requests use the
// first lane.
asio::awaitable<core::Result<Attrs>> Client::fstat(std::string handle) {
  auto [lane, raw] = route(handle);
  std::uint32_t id = next_id(*lane->core);
  std::string pkt = Packet(FSTAT, id).str(raw).done();
  co_return attrs_reply(co_await call(*lane, std::move(pkt), id));
}

// Shared by stat and lstat, whose packets differ in the type byte only.
asio::awaitable<core::Result<Attrs>> Client::attrs_of(std::uint8_t type, std::string path) {
  std::uint32_t id = next_id();
  std::string pkt = Packet(static_cast<Type>(type), id).str(path).done();
  co_return attrs_reply(co_await call(std::move(pkt), id));
}

// An OK status counts as unexpected, because it carries no attributes to return.
core::Result<Attrs> Client::attrs_reply(core::Result<Reply> r) {
  if (!r) return std::move(r).take_error();
  if (r->type == STATUS) {
    auto s = status_of(r->type, r->body);
    return s ? unexpected() : std::move(s).take_error();
  }
  if (r->type != ATTRS) return unexpected();
  Reader rd(r->body);
  Attrs a = rd.attrs();
  if (!rd.ok()) return core::fail("Malformed attributes reply");
  return a;
}

asio::awaitable<core::Result<void>> Client::fsync(std::string handle) {
  // When the lane's server did not name the extension, success is returned with no request sent.
  if (!route(handle).first->core->fsync) co_return core::Result<void>{};
  auto r = co_await finish_fsync(start_fsync(handle));
  co_return r;
}

// Does not look at the extension flag, so a caller using it directly has to check has_fsync()
// first.
Client::RequestPtr Client::start_fsync(const std::string& handle) {
  auto [lane, raw] = route(handle);
  std::uint32_t id = next_id(*lane->core);
  return send(*lane, Packet(EXTENDED, id).str("fsync@openssh.com").str(raw).done(), id);
}

asio::awaitable<core::Result<void>> Client::finish_fsync(RequestPtr req) {
  auto r = co_await await(std::move(req), true);
  if (!r) co_return std::move(r).take_error();
  co_return status_of(r->type, r->body);
}

// Each start_ function has a finish_ partner. The caller may start several requests at successive
// offsets and then finish them in its own order, since replies are matched by id.
Client::RequestPtr Client::start_read(const std::string& handle, std::uint64_t offset, std::uint32_t len) {
  auto [lane, raw] = route(handle);
  std::uint32_t id = next_id(*lane->core);
  return send(*lane, Packet(READ, id).str(raw).u64(offset).u32(len).done(), id);
}

// An empty optional means the end of the file. The data may be shorter than the length asked for;
// that is not checked here, so the caller must request the rest.
asio::awaitable<core::Result<std::optional<std::string>>> Client::finish_read(RequestPtr req) {
  auto r = co_await await(std::move(req), true);
  if (!r) co_return std::move(r).take_error();
  if (r->type == STATUS) {
    Reader rd(r->body);
    if (rd.u32() == EOF_ && rd.ok()) co_return std::optional<std::string>{};
    auto s = status_of(r->type, r->body);
    co_return s ? unexpected() : std::move(s).take_error();
  }
  if (r->type != DATA) co_return unexpected();
  Reader rd(r->body);
  std::uint32_t n = rd.u32();
  // rd.ok() comes first because a body under 4 bytes would make the subtraction wrap. A body of
  // 104 bytes must announce exactly 100.
  if (!rd.ok() || n != r->body.size() - 4) co_return core::fail("Malformed data reply");
  r->body.erase(0, 4);
  co_return std::optional<std::string>(std::move(r->body));
}

// The data goes out as one packet and is not split, so the caller keeps it within write_length().
Client::RequestPtr Client::start_write(const std::string& handle, std::uint64_t offset, std::string_view data) {
  auto [lane, raw] = route(handle);
  std::uint32_t id = next_id(*lane->core);
  return send(*lane, Packet(WRITE, id).str(raw).u64(offset).str(data).done(), id);
}

asio::awaitable<core::Result<void>> Client::finish_write(RequestPtr req) {
  auto r = co_await await(std::move(req), false);  // no limit on write acknowledgements
  if (!r) co_return std::move(r).take_error();
  co_return status_of(r->type, r->body);
}

// Tells without waiting whether await() would return at once, for a failure as well as for a
// reply.
bool Client::answered(const RequestPtr& r) {
  std::lock_guard lk(r->core->mu);
  return r->reply || r->failure;
}

// Compares the lane bytes; an empty handle matches nothing, not even another empty one.
bool Client::same_channel(const std::string& a, const std::string& b) {
  return !a.empty() && !b.empty() && a[0] == b[0];
}

// Limits how many transfers run at once. The cap is the first lane's handle limit times the number
// of lanes, but no more than kTransfersAtOnce: 2 handles on each of 3 lanes allow at most 6.
asio::awaitable<Client::Turn> Client::take_turn() {
  std::shared_ptr<core::AsyncEvent> wait;
  {
    std::lock_guard lk(core_->turn_mu);
    long limit = kTransfersAtOnce;
    if (core_->max_handles)
      limit = static_cast<long>(std::min<std::uint64_t>(core_->max_handles * lanes_.size(), kTransfersAtOnce));
    if (core_->turns < limit) {
      ++core_->turns;
    } else {
      // Queued under the same lock that found no free place, so a turn ending meanwhile cannot
      // miss this waiter.
      wait = core::AsyncEvent::create(core::runtime().executor());
      core_->waiting.push_back(wait);
    }
  }
  if (wait) co_await wait->wait(std::nullopt);  // the turn ending hands its place over
  co_return Turn(core_);
}

Client::Turn::~Turn() {
  // A Turn that holds no core has no place to give back.
  if (!core_) return;
  std::shared_ptr<core::AsyncEvent> next;
  {
    std::lock_guard lk(core_->turn_mu);
    if (core_->waiting.empty()) {
      // The count drops only when nobody waits. Otherwise the place passes to the oldest waiter
      // with the count unchanged, which is why take_turn() does not raise it after waiting, and a
      // newcomer cannot slip in between.
      --core_->turns;
    } else {
      next = std::move(core_->waiting.front());
      core_->waiting.pop_front();
    }
  }
  if (next) next->set();
}

// The lock covers the lookup only. The caller gets its own client pointer and can go on using it
// after the session is removed from the map.
core::Result<ClientPtr> get_sftp(SftpState& state, const std::string& id) {
  std::lock_guard lk(state.mu);
  auto it = state.sessions.find(id);
  if (it == state.sessions.end()) return core::fail("SFTP oturumu bulunamadı");
  return it->second.client;
}

}  // namespace sftp
