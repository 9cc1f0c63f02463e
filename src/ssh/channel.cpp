// Session channels: opening and requests (blocking, on the blocking pool), then
// one I/O thread per running channel that pumps its messages and its queue.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <thread>
#include <vector>

#include "core/runtime.h"
#include "ssh/session.h"

namespace ssh {

namespace {

int on_data(ssh_session, ssh_channel, void* data, uint32_t len, int is_stderr, void* user) {
  auto* c = static_cast<Channel::Impl*>(user);
  auto* p = static_cast<const std::uint8_t*>(data);
  if (c->sink)
    c->sink->on_data({p, len}, is_stderr != 0);
  else
    c->early.push_back({{p, p + len}, is_stderr != 0});
  return static_cast<int>(len);
}
void on_eof(ssh_session, ssh_channel, void* user) { static_cast<Channel::Impl*>(user)->eof = true; }
void on_close(ssh_session, ssh_channel, void* user) { static_cast<Channel::Impl*>(user)->closed = true; }
void on_exit_signal(ssh_session, ssh_channel, const char*, int, const char*, const char*, void* user) {
  static_cast<Channel::Impl*>(user)->exited = true;
}
void on_exit_status(ssh_session, ssh_channel, int status, void* user) {
  auto* c = static_cast<Channel::Impl*>(user);
  c->exited = true;
  if (c->sink) {
    if (c->sink->on_exit_status) c->sink->on_exit_status(static_cast<std::uint32_t>(status));
  } else {
    c->early_exit = static_cast<std::uint32_t>(status);
  }
}

// A refused request (want-reply answered with failure) is not a failure here
// unless the caller asks for it.
core::Result<void> request_outcome(ssh_session s, int rc, bool refusal_fails = false) {
  if (rc == SSH_OK) return {};
  if (ssh_get_error_code(s) == SSH_REQUEST_DENIED) {
    if (!refusal_fails) return {};
    return core::fail("{}", error_text(s));
  }
  return core::fail("{}", error_text(s));
}

}  // namespace

Channel::Impl::Impl(ConnectionPtr c) : conn(std::move(c)) {
  callbacks.userdata = this;
  callbacks.channel_data_function = on_data;
  callbacks.channel_eof_function = on_eof;
  callbacks.channel_close_function = on_close;
  callbacks.channel_exit_status_function = on_exit_status;
  callbacks.channel_exit_signal_function = on_exit_signal;
  ssh_callbacks_init(&callbacks);
}

Channel::Impl::~Impl() {
  if (!ch) return;
  // libssh may keep the channel until the server's close arrives: nothing of ours may be called then.
  ssh_remove_channel_callbacks(ch, &callbacks);
  ssh_channel_free(ch);
}

Channel::Channel(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Channel::~Channel() = default;

// g++ 12 destroys a lambda with non-trivial captures twice when it is a
// temporary inside a co_await expression: each one is a named local here.

asio::awaitable<core::Result<std::unique_ptr<Channel>>> open_channel(ConnectionPtr conn) {
  auto open = [conn]() -> core::Result<std::unique_ptr<Channel>> {
    auto impl = std::make_unique<Channel::Impl>(conn);
    ssh_session s = conn->session();
    impl->ch = ssh_channel_new(s);
    if (!impl->ch) return core::fail("{}", error_text(s));
    ssh_set_channel_callbacks(impl->ch, &impl->callbacks);
    if (ssh_channel_open_session(impl->ch) != SSH_OK) return core::fail("{}", error_text(s));
    return std::make_unique<Channel>(std::move(impl));
  };
  auto r = co_await core::blocking(std::move(open));
  co_return r;
}

asio::awaitable<core::Result<void>> Channel::request_pty(std::uint32_t cols, std::uint32_t rows) {
  // libssh 0.10 sends an empty mode list (TTY_OP_END alone) and 0 x 0 pixels.
  Impl* c = impl_.get();
  auto req = [c, cols, rows] {
    return request_outcome(
        c->conn->session(),
        ssh_channel_request_pty_size(c->ch, "xterm-256color", static_cast<int>(cols), static_cast<int>(rows)));
  };
  auto r = co_await core::blocking(req);
  co_return r;
}

asio::awaitable<core::Result<void>> Channel::request_shell() {
  Impl* c = impl_.get();
  auto req = [c] { return request_outcome(c->conn->session(), ssh_channel_request_shell(c->ch)); };
  auto r = co_await core::blocking(req);
  co_return r;
}

asio::awaitable<core::Result<void>> Channel::request_subsystem(std::string name) {
  Impl* c = impl_.get();
  const std::string* n = &name;
  auto req = [c, n] { return request_outcome(c->conn->session(), ssh_channel_request_subsystem(c->ch, n->c_str())); };
  auto r = co_await core::blocking(req);
  co_return r;
}

asio::awaitable<core::Result<void>> Channel::request_exec(std::string command, bool refusal_fails) {
  Impl* c = impl_.get();
  const std::string* cmd = &command;
  auto req = [c, cmd, refusal_fails] {
    return request_outcome(c->conn->session(), ssh_channel_request_exec(c->ch, cmd->c_str()), refusal_fails);
  };
  auto r = co_await core::blocking(req);
  co_return r;
}

// ---- the command queue ----

struct Cmd {
  enum Kind { write, resize, close } kind;
  std::string bytes;
  std::uint32_t cols = 0, rows = 0;
};

struct Sender::Queue {
  Queue() : wake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    static std::atomic<std::uint64_t> next{1};
    id = next++;
  }
  ~Queue() {
    if (wake >= 0) ::close(wake);
  }
  void signal() const {
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake, &one, sizeof one);
  }
  bool push(Cmd c) {
    {
      std::lock_guard lk(mu);
      if (receiver_gone) return false;
      cmds.push_back(std::move(c));
    }
    signal();
    return true;
  }

  std::mutex mu;
  std::deque<Cmd> cmds;
  long senders = 0;
  bool receiver_gone = false;
  bool stop = false;  // the process ends
  int wake;
  std::uint64_t id;
};

Sender::Sender(std::shared_ptr<Queue> q) : q_(std::move(q)) {
  std::lock_guard lk(q_->mu);
  ++q_->senders;
}
Sender::Sender(const Sender& o) : q_(o.q_) {
  if (q_) {
    std::lock_guard lk(q_->mu);
    ++q_->senders;
  }
}
Sender& Sender::operator=(const Sender& o) {
  if (this != &o) {
    Sender copy(o);
    *this = std::move(copy);
  }
  return *this;
}
Sender::Sender(Sender&& o) noexcept : q_(std::move(o.q_)) {}
Sender& Sender::operator=(Sender&& o) noexcept {
  if (this != &o) {
    release();
    q_ = std::move(o.q_);
  }
  return *this;
}
Sender::~Sender() { release(); }

void Sender::release() {
  if (!q_) return;
  bool last;
  {
    std::lock_guard lk(q_->mu);
    last = --q_->senders == 0;
  }
  if (last) q_->signal();
  q_.reset();
}

bool Sender::write(std::string bytes) const { return q_ && q_->push({Cmd::write, std::move(bytes)}); }
bool Sender::resize(std::uint32_t cols, std::uint32_t rows) const {
  return q_ && q_->push({Cmd::resize, {}, cols, rows});
}
bool Sender::close() const { return q_ && q_->push({Cmd::close, {}}); }
std::uint64_t Sender::id() const { return q_ ? q_->id : 0; }

// ---- I/O threads ----

namespace {

// Running channels, so that the end of the process can stop them.
struct Running {
  std::mutex mu;
  std::condition_variable idle;
  std::vector<std::weak_ptr<Sender::Queue>> queues;
  int live = 0;
};

Running& running() {
  static Running* r = [] {
    auto* r = new Running;
    core::runtime().on_shutdown([r] {
      std::unique_lock lk(r->mu);
      for (auto& w : r->queues)
        if (auto q = w.lock()) {
          {
            std::lock_guard qlk(q->mu);
            q->stop = true;
          }
          q->signal();
        }
      r->idle.wait_for(lk, std::chrono::seconds(5), [r] { return r->live == 0; });
    });
    return r;
  }();
  return *r;
}

// One running channel of a pump: its queue, the commands taken from it and
// what it reports.
struct Lane {
  Lane(std::unique_ptr<Channel> ch, StreamHandlers handlers, std::shared_ptr<Sender::Queue> queue)
      : channel(std::move(ch)), h(std::move(handlers)), q(std::move(queue)), c(channel->impl_.get()) {}

  std::unique_ptr<Channel> channel;
  StreamHandlers h;
  std::shared_ptr<Sender::Queue> q;
  Channel::Impl* c;
  std::deque<Cmd> work;
  std::size_t written = 0;  // of the write at the head of work
  bool queue_closed = false;
  bool woken = false;  // the queue signalled, seen by the poll
  bool done = false;
  bool owed = false;  // released, on_end still to be called
};

// The channels of one connection on one thread (libssh's session is not shared
// between threads), until the last of them ends.
class Pump {
 public:
  explicit Pump(std::vector<std::unique_ptr<Lane>> lanes)
      : lanes_(std::move(lanes)), conn_(lanes_.front()->c->conn), s_(conn_->session()) {}

  void run() {
    ssh_set_blocking(s_, 0);
    for (auto& l : lanes_) {
      for (auto& m : l->c->early) l->h.on_data(m.bytes, m.extended);
      l->c->early.clear();
      if (l->c->early_exit && l->h.on_exit_status) l->h.on_exit_status(*l->c->early_exit);
      l->c->sink = &l->h;
    }
    bool process_end = loop();
    for (auto& l : lanes_)
      if (!l->done) {
        release(*l);
        l->owed = !process_end;
      }
    ssh_set_blocking(s_, 1);
    // Only now may the connection serve another channel: whoever waits for the
    // last end would otherwise race this thread for the library session.
    for (auto& l : lanes_)
      if (l->owed) report(*l);
  }

 private:
  bool ended(const Lane& l) const {
    // After end of file and the exit report nothing more can come but the close.
    const Channel::Impl& c = *l.c;
    return (c.eof && (l.h.end_on_eof || c.exited)) || c.closed || ssh_channel_is_closed(c.ch) || !ssh_is_connected(s_);
  }

  // Keeps only on_end, for report().
  static void release(Lane& l) {
    l.done = true;
    {
      std::lock_guard lk(l.q->mu);
      l.q->receiver_gone = true;
      l.q->cmds.clear();
    }
    l.c->sink = nullptr;
    l.c = nullptr;
    l.channel.reset();
    auto end = std::move(l.h.on_end);
    l.h = {};
    l.h.on_end = std::move(end);
  }

  static void report(Lane& l) {
    l.owed = false;
    auto end = std::move(l.h.on_end);
    l.h = {};
    if (end) end();
  }

  // Answers true when the process ends.
  bool loop() {
    // One poll for the socket and the queues: libssh reads the socket 4 KiB at
    // a time, so a second poll of our own per read would double the calls.
    Events ev(s_);
    if (!ev.ok()) return false;
    for (auto& l : lanes_)
      if (!ev.add(l->q->wake, &l->woken)) return false;
    for (std::size_t live = lanes_.size();;) {
      for (auto& l : lanes_) {
        if (l->done) continue;
        if (l->woken && take(*l)) return true;
        if (ended(*l) || perform(*l) || (l->work.empty() && l->queue_closed)) {
          ev.remove(l->q->wake);
          release(*l);
          // The last end waits until this thread has let go of the session.
          if (--live > 0)
            report(*l);
          else
            l->owed = true;
        }
      }
      if (live == 0) return false;
      int rc = ssh_event_dopoll(ev.get(), 0);
      if (rc == SSH_AGAIN) {
        for (auto& l : lanes_)
          if (!l->done && l->h.on_idle) l->h.on_idle();
        rc = ssh_event_dopoll(ev.get(), -1);
      }
      if (rc == SSH_ERROR) return false;
    }
  }

  // Moves the queue's commands into the lane; true when the process ends.
  static bool take(Lane& l) {
    l.woken = false;
    std::uint64_t v;
    [[maybe_unused]] ssize_t n = ::read(l.q->wake, &v, sizeof v);
    std::lock_guard lk(l.q->mu);
    while (!l.q->cmds.empty()) {
      l.work.push_back(std::move(l.q->cmds.front()));
      l.q->cmds.pop_front();
    }
    l.queue_closed = l.q->senders == 0;
    return l.q->stop;
  }

  // Performs queued commands in order; a write goes out as the window allows and
  // the rest waits while output keeps flowing. True on Close.
  static bool perform(Lane& l) {
    ssh_channel ch = l.c->ch;
    while (!l.work.empty()) {
      Cmd& cmd = l.work.front();
      switch (cmd.kind) {
        case Cmd::write:
          while (l.written < cmd.bytes.size()) {
            std::size_t room = std::min<std::size_t>(ssh_channel_window_size(ch), cmd.bytes.size() - l.written);
            if (room == 0) return false;
            int n = ssh_channel_write(ch, cmd.bytes.data() + l.written, static_cast<std::uint32_t>(room));
            if (n == SSH_ERROR) break;  // those bytes are lost; the session goes on
            if (n == 0) return false;
            l.written += static_cast<std::size_t>(n);
          }
          l.written = 0;
          break;
        case Cmd::resize:
          ssh_channel_change_pty_size(ch, static_cast<int>(cmd.cols), static_cast<int>(cmd.rows));
          break;
        case Cmd::close: return true;
      }
      l.work.pop_front();
    }
    return false;
  }

  // The session's socket and the queues' wake-ups in one libssh event, for the
  // loop's length: the session goes back to its own poll context after.
  class Events {
   public:
    explicit Events(ssh_session s) : s_(s), ev_(ssh_event_new()) {
      if (ev_) session_ = ssh_event_add_session(ev_, s_) == SSH_OK;
    }
    ~Events() {
      if (!ev_) return;
      for (int fd : fds_) ssh_event_remove_fd(ev_, fd);
      if (session_) ssh_event_remove_session(ev_, s_);
      ssh_event_free(ev_);
    }
    Events(const Events&) = delete;
    Events& operator=(const Events&) = delete;
    bool ok() const { return ev_ && session_; }
    ssh_event get() const { return ev_; }
    bool add(int fd, bool* woken) {
      if (ssh_event_add_fd(ev_, fd, POLLIN, on_wake, woken) != SSH_OK) return false;
      fds_.push_back(fd);
      return true;
    }
    void remove(int fd) {
      ssh_event_remove_fd(ev_, fd);
      std::erase(fds_, fd);
    }

   private:
    static int on_wake(socket_t, int, void* woken) {
      *static_cast<bool*>(woken) = true;
      return 0;
    }
    ssh_session s_;
    ssh_event ev_;
    bool session_ = false;
    std::vector<int> fds_;
  };

  std::vector<std::unique_ptr<Lane>> lanes_;
  ConnectionPtr conn_;  // outlives the lanes' channels
  ssh_session s_;
};

}  // namespace

bool wait_channels_idle(std::chrono::milliseconds limit) {
  Running& r = running();
  std::unique_lock lk(r.mu);
  return r.idle.wait_for(lk, limit, [&r] { return r.live == 0; });
}

std::vector<Sender> run_together(std::vector<std::pair<std::unique_ptr<Channel>, StreamHandlers>> channels) {
  std::vector<Sender> senders;
  std::vector<std::unique_ptr<Lane>> lanes;
  Running& r = running();
  {
    std::lock_guard lk(r.mu);
    std::erase_if(r.queues, [](auto& w) { return w.expired(); });
    for (auto& [channel, handlers] : channels) {
      auto q = std::make_shared<Sender::Queue>();
      senders.emplace_back(q);
      r.queues.push_back(q);
      lanes.push_back(std::make_unique<Lane>(std::move(channel), std::move(handlers), std::move(q)));
    }
    ++r.live;
  }
  std::thread([pump = std::make_shared<Pump>(std::move(lanes)), &r]() mutable {
    pump->run();
    pump.reset();
    std::lock_guard lk(r.mu);
    --r.live;
    r.idle.notify_all();
  }).detach();
  return senders;
}

Sender run(std::unique_ptr<Channel> channel, StreamHandlers handlers) {
  std::vector<std::pair<std::unique_ptr<Channel>, StreamHandlers>> one;
  one.emplace_back(std::move(channel), std::move(handlers));
  return std::move(run_together(std::move(one)).front());
}

}  // namespace ssh
