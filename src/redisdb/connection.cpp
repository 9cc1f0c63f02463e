#include "redisdb/connection.h"

#include <fmt/format.h>

#include <deque>
#include <mutex>

#include "core/os_error.h"
#include "core/runtime.h"
#include "redisdb/text.h"

namespace redisdb {

namespace {

using Replies = core::Result<std::vector<Reply>>;

// A suspended caller, completed exactly once from whichever thread has its answer.
template <class T>
struct Waiter {
  virtual ~Waiter() = default;
  virtual void complete(T value) = 0;
};

template <class T, class Handler>
struct HandlerWaiter final : Waiter<T> {
  explicit HandlerWaiter(Handler h) : handler(std::move(h)) {}
  void complete(T value) override {
    auto ex = asio::get_associated_executor(handler);
    asio::post(ex, [h = std::move(handler), v = std::move(value)]() mutable { std::move(h)(std::move(v)); });
  }
  Handler handler;
};

constexpr std::size_t kReadChunk = 64 * 1024;

std::string io_text(const std::error_code& ec) {
  if (ec == asio::error::eof) return "Connection closed by server";
  return ec.message();
}

// The kind of a failed socket read or write: the server closing the connection is a network failure.
core::Code io_code(const std::error_code& ec) {
  return ec == asio::error::eof ? core::Code::network : core::code_of(ec);
}

}  // namespace

class ConnectionCore : public std::enable_shared_from_this<ConnectionCore> {
 public:
  ConnectionCore(asio::any_io_executor ex, ConnectOptions opts)
      : strand_(asio::make_strand(ex)), socket_(strand_), resolver_(strand_), opts_(std::move(opts)) {}

  void start() { asio::co_spawn(strand_, run(shared_from_this()), asio::detached); }

  // The initiations below are named locals capturing by reference: the frame of
  // this coroutine outlives them, and g++ 12 mishandles lambda temporaries with
  // owning captures inside co_await expressions.
  asio::awaitable<core::Result<void>> ready() {
    auto self = shared_from_this();
    auto init = [this](auto handler) {
      using H = decltype(handler);
      std::unique_ptr<Waiter<core::Result<void>>> w(new HandlerWaiter<core::Result<void>, H>(std::move(handler)));
      std::unique_lock lk(mu_);
      if (state_ == State::ready) {
        lk.unlock();
        w->complete({});
      } else if (state_ == State::dead) {
        auto err = error_;
        lk.unlock();
        w->complete(core::fail(std::move(err)));
      } else {
        ready_waiters_.push_back(std::move(w));
      }
    };
    co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(core::Result<void>)>(
        init, asio::use_awaitable);
  }

  // Queues the bytes of `count` commands; completes with their `count` replies.
  // A sink takes the reply of a single command (see Connection::exec).
  // `push_kind` names the push frame that answers this command (see answering_push).
  asio::awaitable<Replies> submit(std::string bytes, std::size_t count, std::shared_ptr<ReplySink> sink = nullptr,
                                  std::string push_kind = {}) {
    auto self = shared_from_this();
    auto init = [this, &bytes, count, &sink, &push_kind](auto handler) {
      using H = decltype(handler);
      auto cs = asio::get_associated_cancellation_slot(handler);
      std::unique_ptr<Waiter<Replies>> w(new HandlerWaiter<Replies, H>(std::move(handler)));
      enqueue(std::move(bytes), count, std::move(sink), std::move(push_kind), std::move(w), cs);
    };
    co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(Replies)>(init, asio::use_awaitable);
  }

  void close(std::string why) {
    std::deque<Slot> slots;
    std::vector<std::unique_ptr<Waiter<core::Result<void>>>> readies;
    {
      std::lock_guard lk(mu_);
      if (state_ == State::dead) return;
      state_ = State::dead;
      error_ = why;
      slots.swap(slots_);
      readies.swap(ready_waiters_);
      out_.clear();
    }
    for (auto& s : slots)
      if (s.waiter) s.waiter->complete(core::fail(why));
    for (auto& r : readies) r->complete(core::fail(why));
    asio::post(strand_, [self = shared_from_this()] {
      std::error_code ec;
      self->resolver_.cancel();
      self->socket_.close(ec);
    });
  }

  bool broken() {
    std::lock_guard lk(mu_);
    return state_ == State::dead;
  }

 private:
  enum class State { connecting, ready, dead };

  struct Slot {
    std::uint64_t id = 0;
    std::size_t want = 1;
    std::vector<Reply> got;
    std::shared_ptr<ReplySink> sink;          // kept until the reply is read, caller or not
    std::string push_kind;                    // a push of this kind is the reply (lower case)
    std::unique_ptr<Waiter<Replies>> waiter;  // null once the caller gave up
  };

  // Cancelling a caller detaches it; its slot stays to absorb the reply so that
  // the replies after it keep their pairing.
  struct Canceller {
    // Spelled out: clang before 16 cannot build an aggregate from parentheses.
    Canceller(std::weak_ptr<ConnectionCore> c, std::uint64_t i) : core(std::move(c)), id(i) {}
    std::weak_ptr<ConnectionCore> core;
    std::uint64_t id;
    void operator()(asio::cancellation_type) {
      if (auto c = core.lock()) c->detach(id);
    }
  };

  void enqueue(std::string bytes, std::size_t count, std::shared_ptr<ReplySink> sink, std::string push_kind,
               std::unique_ptr<Waiter<Replies>> w, asio::cancellation_slot cs) {
    std::unique_lock lk(mu_);
    if (state_ == State::dead) {
      auto err = error_;
      lk.unlock();
      w->complete(core::fail(std::move(err)));
      return;
    }
    std::uint64_t id = ++next_id_;
    if (out_.empty())
      out_ = std::move(bytes);
    else
      out_.append(bytes);
    Slot s;
    s.id = id;
    s.want = count;
    s.sink = std::move(sink);
    s.push_kind = std::move(push_kind);
    s.waiter = std::move(w);
    slots_.push_back(std::move(s));
    if (cs.is_connected()) cs.emplace<Canceller>(weak_from_this(), id);
    bool kick = state_ == State::ready && !writing_;
    if (kick) writing_ = true;
    lk.unlock();
    if (kick) asio::co_spawn(strand_, write_loop(shared_from_this()), asio::detached);
  }

  void detach(std::uint64_t id) {
    std::unique_ptr<Waiter<Replies>> w;
    {
      std::lock_guard lk(mu_);
      for (auto& s : slots_)
        if (s.id == id) {
          w = std::move(s.waiter);
          break;
        }
    }
    if (w) w->complete(core::fail(core::Code::cancelled, "Operation cancelled"));
  }

  void on_reply(Reply r) {
    std::unique_lock lk(mu_);
    // Pushes are out of band (invalidations, for instance), except the one that
    // answers the command waiting for it: on protocol 3 an UNSUBSCRIBE outside
    // subscribe mode is answered by a push alone.
    if (r.kind == Reply::Kind::push && (slots_.empty() || !answers(r, slots_.front()))) return;
    if (slots_.empty()) {
      lk.unlock();
      close("Protocol error: reply without a request");
      return;
    }
    Slot& s = slots_.front();
    s.got.push_back(std::move(r));
    if (s.got.size() < s.want) return;
    Slot done = std::move(s);
    slots_.pop_front();
    lk.unlock();
    if (done.waiter) done.waiter->complete(std::move(done.got));
  }

  static bool answers(const Reply& push, const Slot& s) {
    if (s.push_kind.empty() || push.elems.empty()) return false;
    const Reply& kind = push.elems.front();
    return (kind.kind == Reply::Kind::bulk || kind.kind == Reply::Kind::simple) && ascii_lower(kind.str) == s.push_kind;
  }

  // The sink of the command whose reply comes next, if it has one.
  std::shared_ptr<ReplySink> next_sink() {
    std::lock_guard lk(mu_);
    return slots_.empty() ? nullptr : slots_.front().sink;
  }

  // Reads replies until `want` have come (set-up) or for ever (`want` 0).
  asio::awaitable<core::Result<std::vector<Reply>>> read_replies(std::size_t want) {
    std::vector<Reply> got;
    std::shared_ptr<ReplySink> sink;  // held here too: close() may drop the slot meanwhile
    for (;;) {
      Reply r;
      for (;;) {
        if (!want && !parser_.mid_reply()) sink = next_sink();
        auto st = parser_.next(r, sink.get());
        if (st == Parser::Status::error) co_return core::fail(core::Code::corrupt, parser_.error());
        if (st == Parser::Status::incomplete) break;
        if (want) {
          if (r.kind != Reply::Kind::push) got.push_back(std::move(r));
          if (got.size() == want) co_return got;
        } else {
          on_reply(std::move(r));
        }
      }
      std::error_code ec;
      char* p = parser_.prepare(kReadChunk);
      std::size_t n =
          co_await socket_.async_read_some(asio::buffer(p, kReadChunk), asio::redirect_error(asio::use_awaitable, ec));
      parser_.commit(ec ? 0 : n);
      if (ec) co_return core::fail(io_code(ec), io_text(ec));
    }
  }

  asio::awaitable<core::Result<void>> setup() {
    const std::string where = fmt::format("{}:{}", opts_.host, opts_.port);
    std::error_code ec;
    auto endpoints = co_await resolver_.async_resolve(opts_.host, std::to_string(opts_.port),
                                                      asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return core::fail(core::code_of(ec), "{}: {}", where, ec.message());
    if (broken()) co_return core::fail(error_copy());
    co_await asio::async_connect(socket_, endpoints, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return core::fail(core::code_of(ec), "{}: {}", where, ec.message());
    socket_.set_option(asio::ip::tcp::no_delay(true), ec);

    std::vector<Command> cmds;
    if (opts_.password) {
      if (opts_.username)
        cmds.push_back({"AUTH", *opts_.username, *opts_.password});
      else
        cmds.push_back({"AUTH", *opts_.password});
    }
    if (opts_.db != 0) cmds.push_back({"SELECT", std::to_string(opts_.db)});
    if (cmds.empty()) co_return core::Result<void>{};
    std::string bytes;
    for (auto& c : cmds) encode_command(bytes, c);
    co_await asio::async_write(socket_, asio::buffer(bytes), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return core::fail(io_code(ec), "{}: {}", where, io_text(ec));
    auto replies = co_await read_replies(cmds.size());
    if (!replies) co_return std::move(replies).take_error();
    for (auto& r : *replies)
      if (const Reply* e = r.find_error()) co_return core::fail(e->str);
    co_return core::Result<void>{};
  }

  std::string error_copy() {
    std::lock_guard lk(mu_);
    return error_;
  }

  static asio::awaitable<void> run(std::shared_ptr<ConnectionCore> self) {
    auto r = co_await self->setup();
    if (!r) {
      self->close(r.error());
      co_return;
    }
    std::vector<std::unique_ptr<Waiter<core::Result<void>>>> readies;
    bool kick = false;
    {
      std::lock_guard lk(self->mu_);
      if (self->state_ == State::dead) co_return;
      self->state_ = State::ready;
      readies.swap(self->ready_waiters_);
      kick = !self->out_.empty() && !self->writing_;
      if (kick) self->writing_ = true;
    }
    for (auto& w : readies) w->complete({});
    if (kick) asio::co_spawn(self->strand_, write_loop(self), asio::detached);
    auto end = co_await self->read_replies(0);
    self->close(end ? std::string("Connection closed") : end.error());
  }

  static asio::awaitable<void> write_loop(std::shared_ptr<ConnectionCore> self) {
    std::string buf;
    for (;;) {
      {
        std::lock_guard lk(self->mu_);
        if (self->state_ != State::ready || self->out_.empty()) {
          self->writing_ = false;
          co_return;
        }
        buf.clear();
        std::swap(buf, self->out_);
      }
      std::error_code ec;
      co_await asio::async_write(self->socket_, asio::buffer(buf), asio::redirect_error(asio::use_awaitable, ec));
      if (ec) {
        self->close(io_text(ec));
        std::lock_guard lk(self->mu_);
        self->writing_ = false;
        co_return;
      }
    }
  }

  asio::strand<asio::any_io_executor> strand_;
  asio::ip::tcp::socket socket_;
  asio::ip::tcp::resolver resolver_;
  ConnectOptions opts_;
  Parser parser_;  // used on the strand only

  std::mutex mu_;
  State state_ = State::connecting;
  std::string error_;
  std::string out_;  // encoded commands not yet handed to the writer
  bool writing_ = false;
  std::uint64_t next_id_ = 0;
  std::deque<Slot> slots_;
  std::vector<std::unique_ptr<Waiter<core::Result<void>>>> ready_waiters_;
};

std::shared_ptr<Connection> Connection::open(ConnectOptions opts) {
  std::string address = fmt::format("{}:{}", opts.host, opts.port);
  auto core = std::make_shared<ConnectionCore>(core::runtime().executor(), std::move(opts));
  core->start();
  return std::shared_ptr<Connection>(new Connection(std::move(core), std::move(address)));
}

Connection::Connection(std::shared_ptr<ConnectionCore> core, std::string address)
    : core_(std::move(core)), address_(std::move(address)) {}

Connection::~Connection() { core_->close("Connection closed"); }

void Connection::close() { core_->close("Connection closed"); }

asio::awaitable<core::Result<void>> Connection::ready() { return core_->ready(); }

bool Connection::broken() const { return core_->broken(); }

namespace {
// The kind of push that answers `cmd` on protocol 3, or the empty text. These
// commands stand outside subscribe mode (subscribing is refused before they are
// sent) and name at most one channel, so one push answers them.
std::string answering_push(const Command& cmd) {
  if (cmd.empty()) return {};
  std::string name = ascii_lower(cmd[0]);
  if (name == "unsubscribe" || name == "punsubscribe" || name == "sunsubscribe") return name;
  return {};
}
}  // namespace

asio::awaitable<core::Result<Reply>> Connection::exec(const Command& cmd, std::shared_ptr<ReplySink> sink) {
  std::string bytes = encode_command(cmd);
  auto r = co_await core_->submit(std::move(bytes), 1, std::move(sink), answering_push(cmd));
  if (!r) co_return std::move(r).take_error();
  co_return std::move(r->front());
}

asio::awaitable<core::Result<std::vector<Reply>>> Connection::pipeline(const std::vector<Command>& cmds) {
  if (cmds.empty()) co_return std::vector<Reply>{};
  std::string bytes;
  for (const auto& c : cmds) encode_command(bytes, c);
  co_return co_await core_->submit(std::move(bytes), cmds.size());
}

}  // namespace redisdb
