#include "db/pg_link.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>

#include "db/driver.h"

namespace db {

namespace {

// Authentication requests that would put the password on the wire as it is,
// or as an MD5 hash an observer can crack.
constexpr std::uint32_t kAuthCleartext = 3;
constexpr std::uint32_t kAuthMd5 = 5;
constexpr std::size_t kChunk = 16 * 1024;

std::uint32_t be32(const std::string& s, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}

std::size_t unread(int fd) {
  int n = 0;
  return ioctl(fd, FIONREAD, &n) == 0 && n > 0 ? std::size_t(n) : 0;
}

bool same_file(int fd, const struct stat& st) {
  struct stat now {};
  return fstat(fd, &now) == 0 && now.st_ino == st.st_ino && now.st_dev == st.st_dev;
}

bool is_tcp(int fd) {
  sockaddr_storage a{};
  socklen_t len = sizeof a;
  return getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0 &&
         (a.ss_family == AF_INET || a.ss_family == AF_INET6);
}

// Stands between libpq's socket and the server while the sign-in runs: libpq's
// fd number holds one end of a socket pair (`lib_`), `mine_` the other, and
// `server_` the TCP connection. Server bytes are read message by message and
// passed on once the message's kind is known; an authentication request for
// the password in clear or as MD5 is passed on only from a loopback peer.
class Relay {
 public:
  explicit Relay(bool loopback_passwords) : loopback_passwords_(loopback_passwords) {}
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;
  ~Relay() { drop(); }

  bool active() const { return mine_ >= 0; }
  const std::string& refused() const { return refused_; }

  // After each step of libpq: forgets a socket libpq has closed, takes a new
  // TCP connection over before libpq has sent anything on it, and hands the
  // TCP socket back once nothing secret can be asked for.
  void follow(PGconn* c) {
    const int fd = PQsocket(c);
    if (active() && (fd != lib_ || !same_file(fd, pair_))) drop();
    if (!active() && fd >= 0 && PQstatus(c) == CONNECTION_MADE && !PQsslInUse(c) && !same_file(fd, seen_) && is_tcp(fd))
      take(fd);
    hand_back_if_done();
  }

  // The poll entries for the bytes waiting to move; two at most.
  int arm(pollfd* fds) {
    if (!active()) return 0;
    fds[0] = {mine_, short((c2s_.empty() && !lib_gone_ ? POLLIN : 0) | (s2c_.empty() ? 0 : POLLOUT)), 0};
    fds[1] = {server_, short((c2s_.empty() ? 0 : POLLOUT) | (wants_server() ? POLLIN : 0)), 0};
    return 2;
  }

  void pump(const pollfd* fds, PGconn* c) {
    if (!active()) return;
    if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) read_server(c);
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) read_lib();
    write_out(server_, c2s_, server_gone_);
    write_out(mine_, s2c_, lib_gone_);
    // What the server said is all passed on and it said no more: libpq sees the end.
    if (server_gone_ && s2c_.empty()) shutdown(mine_, SHUT_WR);
    hand_back_if_done();
  }

 private:
  enum class Read { reply, header, code, body, quiet };

  void take(int fd) {
    std::array<int, 2> sv{-1, -1};
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, sv.data()) != 0) {
      refused_ = "bağlantı korunamadı (socketpair)";
      return;
    }
    server_ = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (server_ < 0 || dup2(sv[0], fd) < 0) {
      refused_ = "bağlantı korunamadı (dup)";
      for (int s : sv) close(s);
      if (server_ >= 0) close(server_);
      server_ = -1;
      return;
    }
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    close(sv[0]);
    mine_ = sv[1];
    lib_ = fd;
    fstat(fd, &pair_);
    fstat(server_, &seen_);
    read_ = Read::reply;
    encrypted_ = done_ = server_gone_ = lib_gone_ = false;
    s2c_.clear();
    c2s_.clear();
    head_.clear();
  }

  void drop() {
    if (mine_ >= 0) close(mine_);
    if (server_ >= 0) close(server_);
    mine_ = server_ = -1;
  }

  void hand_back_if_done() {
    if (!active() || !(encrypted_ || done_) || !s2c_.empty() || !c2s_.empty() || unread(lib_) || unread(mine_)) return;
    // Nothing is in flight either way: the TCP stream goes on where libpq left it.
    if (dup2(server_, lib_) < 0) return;
    fcntl(lib_, F_SETFD, FD_CLOEXEC);
    drop();
  }

  // A reply byte to an encryption request is read only once libpq has taken
  // everything passed on, so that it is read as libpq will read it.
  bool wants_server() const {
    if (server_gone_ || !s2c_.empty() || read_ == Read::quiet) return false;
    return read_ != Read::reply || unread(lib_) == 0;
  }

  void read_server(PGconn* c) {
    if (!wants_server()) return;
    std::size_t want = 0;
    switch (read_) {
      case Read::reply: want = 1; break;
      case Read::header: want = 5 - head_.size(); break;
      case Read::code: want = 9 - head_.size(); break;
      case Read::body: want = std::min(left_, kChunk); break;
      case Read::quiet: return;
    }
    std::array<char, kChunk> buf{};
    const ssize_t n = recv(server_, buf.data(), want, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) server_gone_ = true;
    if (n <= 0) return;
    take_bytes(std::string_view(buf.data(), std::size_t(n)), PQstatus(c));
  }

  void take_bytes(std::string_view b, ConnStatusType status) {
    switch (read_) {
      case Read::reply: {
        const char r = b[0];
        if ((r == 'S' && status == CONNECTION_SSL_STARTUP) || (r == 'G' && status == CONNECTION_GSS_STARTUP)) {
          encrypted_ = true;
          read_ = Read::quiet;
          s2c_.push_back(r);
        } else if (r == 'N' && (status == CONNECTION_SSL_STARTUP || status == CONNECTION_GSS_STARTUP)) {
          s2c_.push_back(r);  // plain; a second request may follow
        } else {
          read_ = Read::header;
          head_.assign(1, r);
        }
        return;
      }
      case Read::header:
        head_.append(b);
        if (head_.size() == 5) header_done();
        return;
      case Read::code:
        head_.append(b);
        if (head_.size() == 9) code_done();
        return;
      case Read::body:
        s2c_.append(b);
        left_ -= b.size();
        if (left_ == 0) message_done();
        return;
      case Read::quiet: return;
    }
  }

  void header_done() {
    const std::uint32_t len = be32(head_, 1);
    type_ = head_[0];
    if (type_ == 'R' && len >= 8) {
      read_ = Read::code;
      return;
    }
    s2c_ += head_;
    head_.clear();
    if (len < 4) {
      read_ = Read::quiet;  // not a message: libpq says so
      return;
    }
    left_ = len - 4;
    if (left_)
      read_ = Read::body;
    else
      message_done();
  }

  void code_done() {
    const std::uint32_t code = be32(head_, 5);
    if ((code == kAuthCleartext || code == kAuthMd5) && !(loopback_passwords_ && loopback_peer(server_))) {
      refused_ = code == kAuthMd5 ? password_off_tls("MD5") : password_off_tls("açık metin");
      read_ = Read::quiet;
      return;
    }
    left_ = be32(head_, 1) - 8;
    s2c_ += head_;
    head_.clear();
    if (left_)
      read_ = Read::body;
    else
      message_done();
  }

  void message_done() {
    // ReadyForQuery ends the start-up: from here on nothing is asked of the client.
    if (type_ == 'Z') {
      done_ = true;
      read_ = Read::quiet;
    } else {
      read_ = Read::header;
    }
  }

  void read_lib() {
    std::array<char, kChunk> buf{};
    const ssize_t n = recv(mine_, buf.data(), buf.size(), MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) lib_gone_ = true;
    if (n > 0) c2s_.append(buf.data(), std::size_t(n));
  }

  static void write_out(int fd, std::string& pending, bool& gone) {
    if (pending.empty() || gone) return;
    const ssize_t n = send(fd, pending.data(), pending.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) pending.erase(0, std::size_t(n));
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      gone = true;
      pending.clear();
    }
  }

  int lib_ = -1, mine_ = -1, server_ = -1;
  struct stat pair_ {};
  struct stat seen_ {};
  Read read_ = Read::reply;
  std::string head_;  // a message's type and length (and an authentication code) not yet passed on
  char type_ = 0;
  std::size_t left_ = 0;
  std::string s2c_, c2s_;
  bool encrypted_ = false, done_ = false, server_gone_ = false, lib_gone_ = false;
  std::string refused_;
  bool loopback_passwords_;
};

}  // namespace

PgStart pg_start(const char* const* keys, const char* const* values, std::chrono::milliseconds budget,
                 void (*setup)(PGconn*, void*), void* setup_arg, bool loopback_passwords) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + budget;
  PgStart out;
  out.conn = PQconnectStartParams(keys, values, 0);
  if (!out.conn) return out;
  if (setup) setup(out.conn, setup_arg);
  if (PQstatus(out.conn) == CONNECTION_BAD) return out;
  Relay relay(loopback_passwords);
  PostgresPollingStatusType st = PGRES_POLLING_WRITING;
  for (;;) {
    relay.follow(out.conn);
    if (!relay.refused().empty()) {
      out.refused = relay.refused();
      return out;
    }
    if (st == PGRES_POLLING_FAILED) return out;
    if (st == PGRES_POLLING_OK) {
      // libpq never stays on the socket pair past the start-up.
      if (relay.active()) out.refused = "sunucu açılışta beklenmeyen veri gönderdi";
      return out;
    }
    const int fd = PQsocket(out.conn);
    const short want = st == PGRES_POLLING_READING ? POLLIN : POLLOUT;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) {
        out.timed_out = true;
        return out;
      }
      std::array<pollfd, 3> fds{};
      fds[0] = {fd, want, 0};
      const int n = 1 + relay.arm(fds.data() + 1);
      const int r = poll(fds.data(), nfds_t(n), int(std::min<long long>(left, 1000)));
      if (r < 0 && errno != EINTR) break;  // libpq's own step reports the socket's fault
      if (r <= 0) continue;
      if (n > 1) relay.pump(fds.data() + 1, out.conn);
      if (!relay.refused().empty()) {
        out.refused = relay.refused();
        return out;
      }
      if (fds[0].revents) break;
    }
    st = PQconnectPoll(out.conn);
  }
}

}  // namespace db
