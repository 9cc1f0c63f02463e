#include "support/http_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

namespace testing_support {

namespace {

bool iequal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

const char* phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Whatever";
  }
}

bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Buffered reads from one connection.
class Conn {
 public:
  explicit Conn(int fd) : fd_(fd) {}
  bool fill() {
    char tmp[65536];
    ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
    if (n <= 0) return false;
    buf_.append(tmp, static_cast<std::size_t>(n));
    return true;
  }
  std::optional<std::string> until(std::string_view delim) {
    for (;;) {
      auto pos = buf_.find(delim);
      if (pos != std::string::npos) {
        std::string out = buf_.substr(0, pos);
        buf_.erase(0, pos + delim.size());
        return out;
      }
      if (!fill()) return std::nullopt;
    }
  }
  std::optional<std::string> exactly(std::size_t n) {
    while (buf_.size() < n)
      if (!fill()) return std::nullopt;
    std::string out = buf_.substr(0, n);
    buf_.erase(0, n);
    return out;
  }

 private:
  int fd_;
  std::string buf_;
};

}  // namespace

std::optional<std::string> HttpRequest::header(const std::string& name) const {
  for (const auto& [k, v] : headers)
    if (iequal(k, name)) return v;
  return std::nullopt;
}

HttpPeer::HttpPeer(Handler handler) : handler_(std::move(handler)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_fd_, 64) != 0)
    throw std::runtime_error("http peer: cannot listen");
  socklen_t len = sizeof a;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

HttpPeer::~HttpPeer() {
  stop_ = true;
  ::shutdown(listen_fd_, SHUT_RDWR);
  acceptor_.join();
  ::close(listen_fd_);
  std::vector<std::thread> workers;
  {
    std::lock_guard lk(mu_);
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
    workers.swap(workers_);
  }
  for (auto& t : workers) t.join();
}

std::string HttpPeer::url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

std::vector<HttpRequest> HttpPeer::requests() {
  std::lock_guard lk(mu_);
  return requests_;
}

bool HttpPeer::wait_requests(std::size_t n, std::chrono::milliseconds timeout) {
  std::unique_lock lk(mu_);
  return cv_.wait_for(lk, timeout, [&] { return arrived_ >= n; });
}

void HttpPeer::accept_loop() {
  while (!stop_) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (stop_) return;
      continue;
    }
    std::lock_guard lk(mu_);
    if (stop_) {
      ::close(fd);
      return;
    }
    open_fds_.push_back(fd);
    workers_.emplace_back([this, fd] { serve(fd); });
  }
}

void HttpPeer::serve(int fd) {
  Conn c(fd);
  auto finish = [&] {
    std::lock_guard lk(mu_);
    open_fds_.erase(std::remove(open_fds_.begin(), open_fds_.end(), fd), open_fds_.end());
    ::close(fd);
  };
  auto record = [&](const HttpRequest& r) {
    std::lock_guard lk(mu_);
    requests_.push_back(r);
    ++arrived_;
    cv_.notify_all();
  };
  auto hold_until_hangup = [&] {
    char tmp[4096];
    while (!stop_) {
      ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
      if (n <= 0) {
        if (!stop_) ++hangups_;
        return;
      }
    }
  };

  auto head = c.until("\r\n\r\n");
  if (!head) return finish();
  HttpRequest req;
  std::size_t line_end = head->find("\r\n");
  std::string first = head->substr(0, line_end);
  auto sp1 = first.find(' ');
  auto sp2 = first.find(' ', sp1 + 1);
  req.method = first.substr(0, sp1);
  req.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
  auto q = req.target.find('?');
  req.path = req.target.substr(0, q);
  if (q != std::string::npos) req.query = req.target.substr(q + 1);
  std::size_t pos = line_end == std::string::npos ? head->size() : line_end + 2;
  while (pos < head->size()) {
    auto e = head->find("\r\n", pos);
    if (e == std::string::npos) e = head->size();
    std::string line = head->substr(pos, e - pos);
    auto colon = line.find(':');
    if (colon != std::string::npos) {
      std::string v = line.substr(colon + 1);
      while (!v.empty() && v.front() == ' ') v.erase(0, 1);
      req.headers.emplace_back(line.substr(0, colon), v);
    }
    pos = e + 2;
  }

  if (stall_) {
    record(req);
    while (!stop_) {
      pollfd p{fd, 0, 0};  // wait for hang-up without reading anything
      if (::poll(&p, 1, 50) > 0 && (p.revents & (POLLHUP | POLLERR))) break;
    }
    return finish();
  }

  if (auto te = req.header("transfer-encoding"); te && lower(*te).find("chunked") != std::string::npos) {
    req.chunked = true;
    for (;;) {
      auto size_line = c.until("\r\n");
      if (!size_line) return finish();
      std::size_t n = std::stoul(*size_line, nullptr, 16);
      if (n == 0) {
        c.until("\r\n");
        break;
      }
      auto data = c.exactly(n);
      if (!data || !c.exactly(2)) return finish();
      req.body += *data;
    }
  } else if (auto cl = req.header("content-length")) {
    auto data = c.exactly(std::stoull(*cl));
    if (!data) return finish();
    req.body = std::move(*data);
  }
  record(req);

  HttpReply rep = handler_(req);
  if (rep.never) {
    hold_until_hangup();
    return finish();
  }
  std::string out = "HTTP/1.1 " + std::to_string(rep.status) + " " +
                    (rep.reason.empty() ? std::string(phrase(rep.status)) : rep.reason) + "\r\n";
  for (const auto& [k, v] : rep.headers) out += k + ": " + v + "\r\n";
  if (!rep.endless) out += "Content-Length: " + std::to_string(rep.body.size()) + "\r\n";
  out += "Connection: close\r\n\r\n";
  if (req.method != "HEAD") out += rep.body;
  if (!send_all(fd, out)) return finish();
  if (rep.endless) {
    std::string chunk(65536, 'x');
    while (!stop_ && send_all(fd, chunk)) {
    }
    if (!stop_) ++hangups_;
  }
  ::shutdown(fd, SHUT_WR);
  char tmp[4096];
  while (::recv(fd, tmp, sizeof tmp, 0) > 0) {
  }
  finish();
}

std::optional<std::vector<MultipartPart>> parse_multipart(const std::string& content_type, const std::string& body) {
  auto b = content_type.find("boundary=");
  if (b == std::string::npos) return std::nullopt;
  std::string boundary = content_type.substr(b + 9);
  if (!boundary.empty() && boundary.front() == '"') boundary = boundary.substr(1, boundary.find('"', 1) - 1);
  const std::string delim = "--" + boundary;
  std::vector<MultipartPart> parts;
  std::size_t pos = body.find(delim);
  if (pos != 0) return std::nullopt;
  for (;;) {
    pos += delim.size();
    if (body.compare(pos, 2, "--") == 0) return parts;
    if (body.compare(pos, 2, "\r\n") != 0) return std::nullopt;
    pos += 2;
    auto head_end = body.find("\r\n\r\n", pos);
    if (head_end == std::string::npos) return std::nullopt;
    MultipartPart part;
    std::string head = body.substr(pos, head_end - pos) + "\r\n";
    for (std::size_t l = 0; l < head.size();) {
      auto e = head.find("\r\n", l);
      std::string line = head.substr(l, e - l);
      l = e + 2;
      auto colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string name = lower(line.substr(0, colon));
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      if (name == "content-type") part.content_type = value;
      if (name != "content-disposition") continue;
      auto param = [&](const std::string& key) -> std::optional<std::string> {
        auto k = value.find("; " + key + "=\"");
        if (k == std::string::npos) return std::nullopt;
        k += key.size() + 4;
        return value.substr(k, value.find('"', k) - k);
      };
      part.name = param("name").value_or("");
      part.filename = param("filename");
    }
    std::size_t data_start = head_end + 4;
    auto next = body.find("\r\n" + delim, data_start);
    if (next == std::string::npos) return std::nullopt;
    part.data = body.substr(data_start, next - data_start);
    parts.push_back(std::move(part));
    pos = next + 2;
  }
}

}  // namespace testing_support
