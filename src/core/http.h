// HTTP client on libcurl: HTTP/1.1 and HTTP/2 over TLS verified against the
// system trust store, proxies from the environment (http_proxy, https_proxy,
// no_proxy), redirects, time-outs, streamed request and response bodies,
// multipart forms and progress. perform() blocks; fetch() runs it on the
// blocking pool. A Request is safe to use from any thread.
#pragma once

#include <asio/awaitable.hpp>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/result.h"

namespace core::http {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// What a MimePart reader returns when its source fails: the request then fails.
inline constexpr std::size_t read_error = static_cast<std::size_t>(-1);

struct MimePart {
  std::string name;
  std::string data;       // used when file_path is empty and there is no reader
  std::string file_path;  // streamed from disk when set
  std::optional<std::string> filename;
  std::optional<std::string> content_type;
  // Streamed from a callback when set, declared as `size` bytes: fill up to `len`
  // bytes and return the count (0 at the end), or read_error.
  std::function<std::size_t(char* buf, std::size_t len)> reader;
  std::uint64_t size = 0;
};

// The most an answer kept in Response::body may bring unless the request says
// otherwise: the service's largest answers are clipboard items (50 MB at most).
inline constexpr std::uint64_t kMaxKeptBody = std::uint64_t(64) << 20;

struct Request {
  std::string method = "GET";
  std::string url;
  HeaderList headers;
  std::string body;  // sent as is when no other body source is set
  // Streamed request body: fill up to `len` bytes, return the count, 0 at the end.
  std::function<std::size_t(char* buf, std::size_t len)> body_reader;
  std::optional<std::uint64_t> body_size;  // with body_reader
  std::vector<MimePart> multipart;         // a multipart/form-data body when not empty
  // Part and file names with `"` and `\` backslash-escaped instead of `"`, CR and
  // LF percent-encoded (the default).
  bool mime_backslash_escape = false;

  long timeout_ms = 0;  // whole transfer; 0 = none
  long connect_timeout_ms = 30000;
  long low_speed_timeout_s = 0;  // abort when under 1 byte/s for this long; 0 = off
  // Bytes read from or written to the connection at a time (up to curl's
  // limits); 0 keeps curl's 16 KiB and 64 KiB. Large bodies take fewer
  // system calls with more.
  std::size_t buffer_size = 0;
  // Redirects are followed hop by hop, as browsers' fetch follows them: a 303 (not
  // of a GET or HEAD) or a 301/302 of a POST goes on as a GET without the body and its
  // Content-* headers; Authorization, Cookie, Proxy-Authorization and X-Sync-*
  // headers are dropped at the first hop to another scheme, host or port.
  bool follow_redirects = true;
  long max_redirects = 10;  // -1: no limit
  // Asked with the address of each redirect before it is followed; its failure
  // ends the request as it is.
  std::function<Result<void>(const std::string& url)> check_redirect;
  std::optional<std::string> user_agent;  // none sent when absent
  bool http2 = true;
  bool head_only = false;  // HEAD-like: no body is read
  // The response body is never read: the transfer ends as soon as the final
  // response's headers are in and perform() answers with status and headers.
  bool stop_after_headers = false;

  // The most body bytes (as decoded) one response may bring, as curl's
  // CURLOPT_MAXFILESIZE_LARGE: a declared length above it fails before the body,
  // and a body that grows past it fails once it does. Unset: kMaxKeptBody for a
  // body kept in Response::body, no cap for one streamed to on_data (a download
  // passes its declared size).
  std::optional<std::uint64_t> max_body;

  // Streamed response body: return false to abort. When set, Response::body stays empty.
  std::function<bool(const char* data, std::size_t len)> on_data;
  // The final response's status, reason and headers, once, before its first body
  // byte reaches on_data (or when a response without a body is complete).
  std::function<void(long status, const std::string& status_text, const HeaderList& headers)> on_headers;
  // Upload and download progress; return false to abort.
  std::function<bool(std::uint64_t up_now, std::uint64_t up_total, std::uint64_t down_now, std::uint64_t down_total)>
      on_progress;
  // Set to true from anywhere to abort the transfer.
  std::shared_ptr<std::atomic<bool>> cancel;
};

struct Response {
  long status = 0;
  std::string status_text;  // reason phrase of the final response, may be empty
  HeaderList headers;       // of the final response, names as sent
  std::string body;
  std::string final_url;
  std::string server_ip;
  double elapsed_ms = 0;
  double headers_ms = 0;  // from the start until the final response's headers were in

  bool success() const { return status >= 200 && status < 300; }
  // First header of that name, case-insensitive.
  std::optional<std::string> header(std::string_view name) const;
};

// Transport failures (no response) give one text: "error sending request for url (URL): REASON",
// with the code timeout, cancelled (the cancel flag or a callback stopped it), io
// (a body source could not be read), else network. A body over max_body gives
// "error reading response body for url (URL): ..." with the code corrupt.
Result<Response> perform(const Request& req);
asio::awaitable<Result<Response>> fetch(Request req);

// Requests that keep their connections open between calls (keep-alive).
// Copies share the connections; perform() may run on several threads at once,
// each concurrent request on a connection of its own.
class Session {
 public:
  Session();
  Result<Response> perform(const Request& req) const;

 private:
  static constexpr std::size_t kMaxIdle = 16;  // handles kept for reuse
  struct Pool;
  std::shared_ptr<Pool> pool_;
};

// `location` (absolute or relative) resolved against `base`; none when either is not a URL.
std::optional<std::string> resolve_location(const std::string& base, const std::string& location);

}  // namespace core::http
