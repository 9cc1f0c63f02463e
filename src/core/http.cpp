#include "core/http.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <chrono>
#include <cstring>
#include <mutex>

#include "core/runtime.h"

namespace core::http {

namespace {

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

std::string trim(std::string_view s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ' || s.back() == '\t'))
    s.remove_suffix(1);
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return std::string(s);
}

struct Transfer {
  const Request* req;
  Response* resp;
  std::chrono::steady_clock::time_point start;
  bool aborted_by_callback = false;
  bool stopped_after_headers = false;
  bool body_read_failed = false;
  CURL* handle = nullptr;
  bool headers_reported = false;
};

// Once, before the first body byte (or at the end of a transfer without one).
void report_headers(Transfer* t) {
  if (t->headers_reported || !t->req->on_headers) return;
  t->headers_reported = true;
  long status = 0;
  curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &status);
  t->req->on_headers(status, t->resp->status_text, t->resp->headers);
}

// A part's Content-Disposition header as curl writes it: `"`, CR and LF
// percent-encoded, or `\` and `"` backslash-escaped (CR and LF still encoded:
// they cannot stand in a header).
std::string disposition(const MimePart& p, bool backslash_escape) {
  auto quoted = [backslash_escape](std::string_view v) {
    std::string out = "\"";
    for (char c : v) {
      if (c == '\r') out += "%0D";
      else if (c == '\n') out += "%0A";
      else if (c == '"') out += backslash_escape ? "\\\"" : "%22";
      else if (c == '\\' && backslash_escape) out += "\\\\";
      else out += c;
    }
    return out + "\"";
  };
  std::string h = "Content-Disposition: form-data; name=" + quoted(p.name);
  if (p.filename) h += "; filename=" + quoted(*p.filename);
  return h;
}

struct PartSource {
  const MimePart* part;
  Transfer* t;
};

std::size_t on_write(char* ptr, std::size_t size, std::size_t n, void* ud) {
  auto* t = static_cast<Transfer*>(ud);
  std::size_t len = size * n;
  if (t->req->cancel && t->req->cancel->load()) {
    t->aborted_by_callback = true;
    return 0;
  }
  if (t->req->stop_after_headers) {
    t->stopped_after_headers = true;
    return 0;
  }
  report_headers(t);
  if (t->req->on_data) {
    if (!t->req->on_data(ptr, len)) {
      t->aborted_by_callback = true;
      return 0;
    }
  } else {
    t->resp->body.append(ptr, len);
  }
  return len;
}

std::size_t on_header(char* ptr, std::size_t size, std::size_t n, void* ud) {
  auto* t = static_cast<Transfer*>(ud);
  std::string_view line(ptr, size * n);
  if (line == "\r\n" || line == "\n") {
    t->resp->headers_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t->start).count();
    return size * n;
  }
  if (line.starts_with("HTTP/")) {
    // A new response (redirect or 100-continue): start its headers afresh.
    t->resp->headers.clear();
    auto sp1 = line.find(' ');
    auto sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
    t->resp->status_text = sp2 == std::string_view::npos ? "" : trim(line.substr(sp2 + 1));
    return size * n;
  }
  auto colon = line.find(':');
  if (colon != std::string_view::npos)
    t->resp->headers.emplace_back(std::string(line.substr(0, colon)), trim(line.substr(colon + 1)));
  return size * n;
}

std::size_t on_read(char* buf, std::size_t size, std::size_t n, void* ud) {
  auto* t = static_cast<Transfer*>(ud);
  if (t->req->cancel && t->req->cancel->load()) {
    t->aborted_by_callback = true;
    return CURL_READFUNC_ABORT;
  }
  return t->req->body_reader(buf, size * n);
}

std::size_t on_part_read(char* buf, std::size_t size, std::size_t n, void* ud) {
  auto* src = static_cast<PartSource*>(ud);
  Transfer* t = src->t;
  if (t->req->cancel && t->req->cancel->load()) {
    t->aborted_by_callback = true;
    return CURL_READFUNC_ABORT;
  }
  std::size_t got = src->part->reader(buf, size * n);
  if (got == read_error) {
    t->body_read_failed = true;
    return CURL_READFUNC_ABORT;
  }
  return got;
}

int on_progress(void* ud, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal, curl_off_t ulnow) {
  auto* t = static_cast<Transfer*>(ud);
  if (t->req->cancel && t->req->cancel->load()) {
    t->aborted_by_callback = true;
    return 1;
  }
  if (t->req->on_progress &&
      !t->req->on_progress(static_cast<std::uint64_t>(ulnow), static_cast<std::uint64_t>(ultotal),
                           static_cast<std::uint64_t>(dlnow), static_cast<std::uint64_t>(dltotal))) {
    t->aborted_by_callback = true;
    return 1;
  }
  return 0;
}

}  // namespace

std::optional<std::string> Response::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (iequals(k, name)) return v;
  return std::nullopt;
}

namespace {

// One request on handle `h` (fresh or reset).
Result<Response> perform_on(CURL* h, const Request& req, ErrorKind* kind) {
  if (kind) *kind = ErrorKind::none;
  Response resp;
  Transfer t{&req, &resp, std::chrono::steady_clock::now()};
  t.handle = h;
  char errbuf[CURL_ERROR_SIZE] = {0};

  curl_easy_setopt(h, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, req.follow_redirects ? 1L : 0L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, req.max_redirects);
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, req.http2 ? CURL_HTTP_VERSION_2TLS : CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, req.connect_timeout_ms);
  if (req.timeout_ms > 0) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, req.timeout_ms);
  if (req.low_speed_timeout_s > 0) {
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, req.low_speed_timeout_s);
  }
  if (req.user_agent) curl_easy_setopt(h, CURLOPT_USERAGENT, req.user_agent->c_str());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_write);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);

  curl_slist* hdrs = nullptr;
  for (const auto& [k, v] : req.headers) {
    std::string line = v.empty() ? k + ";" : k + ": " + v;
    hdrs = curl_slist_append(hdrs, line.c_str());
  }
  // curl adds "Expect: 100-continue" to large bodies; servers that ignore it cost a second.
  hdrs = curl_slist_append(hdrs, "Expect:");
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> hguard(hdrs, curl_slist_free_all);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, hdrs);

  curl_mime* mime = nullptr;
  std::vector<PartSource> sources;
  sources.reserve(req.multipart.size());
  if (!req.multipart.empty()) {
    mime = curl_mime_init(h);
    curl_easy_setopt(h, CURLOPT_MIME_OPTIONS, req.mime_backslash_escape ? CURLMIMEOPT_FORMESCAPE : 0L);
    for (const auto& p : req.multipart) {
      curl_mimepart* part = curl_mime_addpart(mime);
      curl_mime_name(part, p.name.c_str());
      if (p.reader) {
        sources.push_back({&p, &t});
        curl_mime_data_cb(part, static_cast<curl_off_t>(p.size), on_part_read, nullptr, nullptr,
                          &sources.back());
      } else if (!p.file_path.empty()) {
        if (curl_mime_filedata(part, p.file_path.c_str()) != CURLE_OK) {
          curl_mime_free(mime);
          return fail("error sending request for url ({}): cannot read {}", req.url, p.file_path);
        }
      } else {
        curl_mime_data(part, p.data.data(), p.data.size());
      }
      if (p.filename && !p.content_type) {
        // curl would guess a type from the file name ("x.txt": text/plain); a part
        // given none is sent with none, so it names its file in a header of its own.
        curl_mime_headers(part, curl_slist_append(nullptr, disposition(p, req.mime_backslash_escape).c_str()), 1);
      } else if (p.filename) {
        curl_mime_filename(part, p.filename->c_str());
      } else if (!p.file_path.empty()) {
        curl_mime_filename(part, nullptr);
      }
      if (p.content_type) curl_mime_type(part, p.content_type->c_str());
    }
    curl_easy_setopt(h, CURLOPT_MIMEPOST, mime);
  }
  std::unique_ptr<curl_mime, decltype(&curl_mime_free)> mguard(mime, curl_mime_free);

  const std::string& m = req.method;
  if (req.head_only || m == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    if (m != "HEAD") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, m.c_str());
  } else if (mime) {
    if (m != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, m.c_str());
  } else if (req.body_reader) {
    curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(h, CURLOPT_READFUNCTION, on_read);
    curl_easy_setopt(h, CURLOPT_READDATA, &t);
    if (req.body_size)
      curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(*req.body_size));
    if (m != "PUT") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, m.c_str());
  } else if (!req.body.empty() || m == "POST" || m == "PUT" || m == "PATCH") {
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, req.body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    if (m != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, m.c_str());
  } else if (m != "GET") {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, m.c_str());
  }

  auto start = std::chrono::steady_clock::now();
  t.start = start;
  CURLcode rc = curl_easy_perform(h);
  if (rc == CURLE_WRITE_ERROR && t.stopped_after_headers) rc = CURLE_OK;
  resp.elapsed_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();

  if (rc != CURLE_OK) {
    ErrorKind k = ErrorKind::other;
    std::string reason;
    if (t.body_read_failed) {
      reason = "error reading the request body";
    } else if (t.aborted_by_callback || rc == CURLE_ABORTED_BY_CALLBACK) {
      k = ErrorKind::cancelled;
      reason = "request cancelled";
    } else if (rc == CURLE_OPERATION_TIMEDOUT) {
      k = ErrorKind::timeout;
      reason = "operation timed out";
    } else {
      if (rc == CURLE_COULDNT_CONNECT || rc == CURLE_COULDNT_RESOLVE_HOST || rc == CURLE_COULDNT_RESOLVE_PROXY)
        k = ErrorKind::connect;
      reason = errbuf[0] ? errbuf : curl_easy_strerror(rc);
    }
    if (kind) *kind = k;
    return fail("error sending request for url ({}): {}", req.url, reason);
  }

  report_headers(&t);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  resp.status = status;
  char* eff = nullptr;
  if (curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &eff) == CURLE_OK && eff) resp.final_url = eff;
  char* ip = nullptr;
  if (curl_easy_getinfo(h, CURLINFO_PRIMARY_IP, &ip) == CURLE_OK && ip) resp.server_ip = ip;
  return resp;
}

}  // namespace

Result<Response> perform(const Request& req, ErrorKind* kind) {
  global_init();
  CURL* h = curl_easy_init();
  if (!h) {
    if (kind) *kind = ErrorKind::other;
    return fail("error sending request for url ({}): curl init failed", req.url);
  }
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> guard(h, curl_easy_cleanup);
  return perform_on(h, req, kind);
}

struct Session::Pool {
  std::mutex mu;
  std::vector<CURL*> idle;
  ~Pool() {
    for (CURL* h : idle) curl_easy_cleanup(h);
  }
};

Session::Session() : pool_(std::make_shared<Pool>()) {}

Result<Response> Session::perform(const Request& req, ErrorKind* kind) const {
  global_init();
  CURL* h = nullptr;
  {
    std::lock_guard lk(pool_->mu);
    if (!pool_->idle.empty()) {
      h = pool_->idle.back();
      pool_->idle.pop_back();
    }
  }
  if (h) {
    curl_easy_reset(h);  // keeps the handle's open connections
  } else if (!(h = curl_easy_init())) {
    if (kind) *kind = ErrorKind::other;
    return fail("error sending request for url ({}): curl init failed", req.url);
  }
  auto r = perform_on(h, req, kind);
  std::lock_guard lk(pool_->mu);
  if (pool_->idle.size() < kMaxIdle)
    pool_->idle.push_back(h);
  else
    curl_easy_cleanup(h);
  return r;
}

asio::awaitable<Result<Response>> fetch(Request req) {
  // The lambda holds a reference only: g++ 12 destroys a non-trivial temporary of a
  // co_await expression twice.
  auto r = co_await core::blocking([&req] { return perform(req); });
  co_return r;
}

std::string url_encode(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~')
      out.push_back(static_cast<char>(c));
    else
      out += fmt::format("%{:02X}", c);
  }
  return out;
}

}  // namespace core::http
