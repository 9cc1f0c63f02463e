// A hostile HTTP service on a free loopback port whose answer body never
// ends: plain until the close, chunked, behind a Content-Length far beyond
// any cap, or gzip-encoded so that a few bytes on the wire grow into many. A
// body of a given size can be asked for too, to see a cap let it through. The
// peer counts the body bytes it got onto the wire.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace peers {

class HttpEndlessPeer {
 public:
  // By the request's path: /plain, /chunked, /declared (Content-Length 1 TB),
  // /gzip (chunked gzip of zeros), /sized/N (N bytes, then the end), /status/N/...
  // (that status before the body of the rest of the path).
  HttpEndlessPeer() {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("bind failed");
    ::listen(listen_fd_, 16);
    socklen_t len = sizeof a;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  ~HttpEndlessPeer() {
    stop_ = true;
    ::shutdown(listen_fd_, SHUT_RDWR);
    ::close(listen_fd_);
    acceptor_.join();
    std::lock_guard lk(mu_);
    for (auto& t : workers_) t.join();
  }
  HttpEndlessPeer(const HttpEndlessPeer&) = delete;
  HttpEndlessPeer& operator=(const HttpEndlessPeer&) = delete;

  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  // Body bytes written to sockets so far (as sent: compressed for /gzip).
  std::uint64_t sent() const { return sent_.load(); }

 private:
  void accept_loop() {
    for (;;) {
      int fd = ::accept(listen_fd_, nullptr, nullptr);
      if (fd < 0) return;
      std::lock_guard lk(mu_);
      workers_.emplace_back([this, fd] {
        serve(fd);
        ::close(fd);
      });
    }
  }

  bool send_all(int fd, std::string_view out, bool body) {
    for (std::size_t off = 0; off < out.size();) {
      if (stop_) return false;
      ssize_t w = ::send(fd, out.data() + off, out.size() - off, MSG_NOSIGNAL);
      if (w <= 0) return false;
      off += std::size_t(w);
      if (body) sent_ += std::uint64_t(w);
    }
    return true;
  }

  static std::string chunk(std::string_view data) {
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", data.size());
    return size + std::string(data) + "\r\n";
  }

  void serve(int fd) {
    std::string head;
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return;
      head.append(buf, std::size_t(n));
    }
    std::string path = head.substr(head.find(' ') + 1);
    path = path.substr(0, path.find(' '));
    int status = 200;
    if (path.rfind("/status/", 0) == 0) {
      status = std::stoi(path.substr(8));
      path = path.substr(path.find('/', 8));
    }
    const std::string line = "HTTP/1.1 " + std::to_string(status) + " X\r\nConnection: close\r\n";
    const std::string block(65536, 'x');
    if (path.rfind("/sized/", 0) == 0) {
      std::size_t n = std::stoull(path.substr(7));
      send_all(fd, line + "Content-Length: " + std::to_string(n) + "\r\n\r\n", false);
      send_all(fd, std::string(n, 'x'), true);
      return;
    }
    if (path == "/plain" || path == "/declared") {
      send_all(fd, line + (path == "/declared" ? "Content-Length: 1000000000000\r\n" : "") + "\r\n", false);
      while (send_all(fd, block, true)) {
      }
      return;
    }
    if (path == "/chunked") {
      send_all(fd, line + "Transfer-Encoding: chunked\r\n\r\n", false);
      while (send_all(fd, chunk(block), true)) {
      }
      return;
    }
    if (path == "/gzip") {
      send_all(fd, line + "Content-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n", false);
      z_stream z{};
      deflateInit2(&z, 9, Z_DEFLATED, 16 + 15, 9, Z_DEFAULT_STRATEGY);
      std::string zeros(1 << 20, '\0'), out(1 << 16, '\0');
      for (bool open = true; open;) {
        z.next_in = reinterpret_cast<Bytef*>(zeros.data());
        z.avail_in = static_cast<uInt>(zeros.size());
        while (open && z.avail_in) {
          z.next_out = reinterpret_cast<Bytef*>(out.data());
          z.avail_out = static_cast<uInt>(out.size());
          deflate(&z, Z_NO_FLUSH);
          const std::size_t made = out.size() - z.avail_out;
          if (made) open = send_all(fd, chunk(std::string_view(out.data(), made)), true);
        }
      }
      deflateEnd(&z);
      return;
    }
    send_all(fd, line + "Content-Length: 0\r\n\r\n", false);
  }

  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> sent_{0};
  std::thread acceptor_;
  std::mutex mu_;
  std::vector<std::thread> workers_;
};

}  // namespace peers
