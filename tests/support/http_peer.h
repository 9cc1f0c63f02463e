// A small HTTP/1.1 server on 127.0.0.1 for tests: one request per connection,
// answered by a handler; every request is recorded with its raw body. Replies
// can also never come, or stream an endless body until the client goes away.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace testing_support {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method;
  std::string target;  // as sent: path and query
  std::string path;
  std::string query;
  HttpHeaders headers;
  std::string body;  // de-chunked
  bool chunked = false;
  std::optional<std::string> header(const std::string& name) const;  // case-insensitive, first
};

struct HttpReply {
  int status = 200;
  std::string reason;  // empty: a standard phrase
  HttpHeaders headers;
  std::string body;
  bool never = false;    // read the request, then keep the connection open without answering
  bool endless = false;  // after the headers, send body bytes until the client disconnects
};

class HttpPeer {
 public:
  using Handler = std::function<HttpReply(const HttpRequest&)>;
  explicit HttpPeer(Handler handler);
  ~HttpPeer();
  HttpPeer(const HttpPeer&) = delete;
  HttpPeer& operator=(const HttpPeer&) = delete;

  int port() const { return port_; }
  std::string url(const std::string& path = "/") const;
  std::vector<HttpRequest> requests();
  // Waits until `n` requests (headers read) have arrived.
  bool wait_requests(std::size_t n, std::chrono::milliseconds timeout);
  // Connections closed by the client while a `never` or `endless` reply was held.
  int client_hangups() const { return hangups_.load(); }
  // When set, requests are recorded after their headers and their bodies are never
  // read nor answered: the sender stalls once the socket buffers are full.
  void stall_after_headers(bool on) { stall_ = on; }

 private:
  void accept_loop();
  void serve(int fd);

  Handler handler_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> hangups_{0};
  std::atomic<bool> stall_{false};
  std::thread acceptor_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<HttpRequest> requests_;
  std::size_t arrived_ = 0;
  std::vector<std::thread> workers_;
  std::vector<int> open_fds_;
};

struct MultipartPart {
  std::string name;
  std::optional<std::string> filename;
  std::optional<std::string> content_type;
  std::string data;
};

// Splits a multipart/form-data body by the boundary of its Content-Type value;
// none when the body is not well formed.
std::optional<std::vector<MultipartPart>> parse_multipart(const std::string& content_type, const std::string& body);

}  // namespace testing_support
