// A hostile RESP server on a free loopback port: each command it reads is
// recorded and answered as a script says, with replies a real server never
// sends. An answer can be followed by a stall (the connection stays open and
// silent) or by the same bytes sent again and again until the client goes away
// or a byte budget is spent, which is how a peer announces a huge aggregate and
// then fills it without end.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "redisdb/resp.h"

namespace peers {

class RedisPeer {
 public:
  struct Answer {
    std::string bytes;         // sent first
    bool stall = false;        // then read on but answer nothing more on this connection
    std::string repeat;        // then these bytes, again and again...
    std::uint64_t budget = 0;  // ...until this many were sent (0: until the client goes away)

    static Answer reply(std::string bytes) {
      Answer a;
      a.bytes = std::move(bytes);
      return a;
    }
    static Answer stalled(std::string bytes) {
      Answer a = reply(std::move(bytes));
      a.stall = true;
      return a;
    }
    static Answer endless(std::string head, std::string repeat, std::uint64_t budget = 0) {
      Answer a = reply(std::move(head));
      a.repeat = std::move(repeat);
      a.budget = budget;
      return a;
    }
  };
  using Script = std::function<Answer(const std::vector<std::string>& cmd)>;

  // `address`: any of 127.0.0.0/8, all of it loopback on Linux.
  explicit RedisPeer(Script script, const char* address = "127.0.0.1") : script_(std::move(script)) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, address, &a.sin_addr);
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("bind failed");
    ::listen(listen_fd_, 8);
    socklen_t len = sizeof a;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~RedisPeer() {
    stop_ = true;
    ::shutdown(listen_fd_, SHUT_RDWR);
    ::close(listen_fd_);
    {
      std::lock_guard lk(mu_);
      if (client_fd_ >= 0) ::shutdown(client_fd_, SHUT_RDWR);
    }
    thread_.join();
  }
  RedisPeer(const RedisPeer&) = delete;
  RedisPeer& operator=(const RedisPeer&) = delete;

  std::uint16_t port() const { return port_; }
  std::vector<std::vector<std::string>> received() {
    std::lock_guard lk(mu_);
    return received_;
  }
  // Bytes of answers sent so far, over all connections.
  std::uint64_t sent() const { return sent_.load(); }
  // Connections the client closed (or reset) while the peer still held them.
  int hangups() const { return hangups_.load(); }

  // Waits until `cond` holds on the peer's state; false after `timeout`
  // (a bound for a peer that hangs, never a measure).
  bool wait(const std::function<bool(RedisPeer&)>& cond, std::chrono::seconds timeout = std::chrono::seconds(30)) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, timeout, [&] {
      lk.unlock();
      bool ok = cond(*this);
      lk.lock();
      return ok;
    });
  }

 private:
  void changed() {
    std::lock_guard lk(mu_);
    cv_.notify_all();
  }

  bool send_all(int fd, std::string_view out) {
    for (std::size_t off = 0; off < out.size();) {
      ssize_t w = ::send(fd, out.data() + off, out.size() - off, MSG_NOSIGNAL);
      if (w <= 0) return false;
      off += std::size_t(w);
      sent_ += std::uint64_t(w);
    }
    return true;
  }

  // Until the client closes the connection (or the peer stops).
  void drain(int fd) {
    char buf[4096];
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 200) < 0 || stop_) return;
      if (p.revents == 0) continue;
      if (::read(fd, buf, sizeof buf) <= 0) {
        ++hangups_;
        changed();
        return;
      }
    }
  }

  void serve_one(int fd) {
    redisdb::Parser parser;
    char buf[65536];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) {
        if (!stop_) ++hangups_;
        changed();
        return;
      }
      parser.feed(std::string_view(buf, std::size_t(n)));
      redisdb::Reply r;
      while (parser.next(r) == redisdb::Parser::Status::ok) {
        std::vector<std::string> cmd;
        for (auto& e : r.elems) cmd.push_back(e.str);
        {
          std::lock_guard lk(mu_);
          received_.push_back(cmd);
          cv_.notify_all();
        }
        Answer a = script_(cmd);
        if (!send_all(fd, a.bytes)) return changed();
        changed();
        if (!a.repeat.empty()) {
          std::uint64_t from = sent_;
          while (!stop_ && (a.budget == 0 || sent_ - from < a.budget))
            if (!send_all(fd, a.repeat)) {
              ++hangups_;
              return changed();
            }
          changed();
        }
        if (a.stall || !a.repeat.empty()) return drain(fd);
      }
    }
  }

  void serve() {
    for (;;) {
      int fd = ::accept(listen_fd_, nullptr, nullptr);
      if (fd < 0) return;
      {
        std::lock_guard lk(mu_);
        client_fd_ = fd;
      }
      serve_one(fd);
      {
        std::lock_guard lk(mu_);
        client_fd_ = -1;
      }
      ::close(fd);
    }
  }

  Script script_;
  int listen_fd_ = -1;
  int client_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> sent_{0};
  std::atomic<int> hangups_{0};
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::vector<std::string>> received_;
  std::thread thread_;
};

}  // namespace peers
