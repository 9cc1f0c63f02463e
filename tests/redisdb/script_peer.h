// A scripted RESP peer on loopback, for replies a real server never sends
// (odd SCAN shapes, exact batch sizes). Each command it reads is recorded and
// answered with the bytes the script returns for it.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "redisdb/resp.h"

namespace redis_test {

class ScriptPeer {
 public:
  using Script = std::function<std::string(const std::vector<std::string>& cmd)>;

  // `address`: any of 127.0.0.0/8, all of it loopback on Linux.
  explicit ScriptPeer(Script script, const char* address = "127.0.0.1") : script_(std::move(script)) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, address, &a.sin_addr);
    a.sin_port = 0;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
      throw std::runtime_error("bind to loopback failed");
    ::listen(listen_fd_, 8);
    socklen_t len = sizeof a;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~ScriptPeer() {
    ::shutdown(listen_fd_, SHUT_RDWR);
    ::close(listen_fd_);
    {
      std::lock_guard lk(mu_);
      if (client_fd_ >= 0) ::shutdown(client_fd_, SHUT_RDWR);
    }
    thread_.join();
  }

  std::uint16_t port() const { return port_; }
  std::vector<std::vector<std::string>> received() {
    std::lock_guard lk(mu_);
    return received_;
  }

 private:
  void serve() {
    for (;;) {
      int fd = ::accept(listen_fd_, nullptr, nullptr);
      if (fd < 0) return;
      {
        std::lock_guard lk(mu_);
        client_fd_ = fd;
      }
      redisdb::Parser parser;
      char buf[65536];
      for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        parser.feed(std::string_view(buf, std::size_t(n)));
        redisdb::Reply r;
        while (parser.next(r) == redisdb::Parser::Status::ok) {
          std::vector<std::string> cmd;
          for (auto& e : r.elems) cmd.push_back(e.str);
          {
            std::lock_guard lk(mu_);
            received_.push_back(cmd);
          }
          std::string out = script_(cmd);
          for (std::size_t off = 0; off < out.size();) {
            ssize_t w = ::send(fd, out.data() + off, out.size() - off, MSG_NOSIGNAL);
            if (w <= 0) break;
            off += std::size_t(w);
          }
        }
      }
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
  std::mutex mu_;
  std::vector<std::vector<std::string>> received_;
  std::thread thread_;
};

// The RESP form of a SCAN reply.
inline std::string scan_reply(const std::string& cursor, const std::vector<std::string>& names) {
  std::string out =
      "*2\r\n$" + std::to_string(cursor.size()) + "\r\n" + cursor + "\r\n*" + std::to_string(names.size()) + "\r\n";
  for (const auto& n : names) out += "$" + std::to_string(n.size()) + "\r\n" + n + "\r\n";
  return out;
}

}  // namespace redis_test
