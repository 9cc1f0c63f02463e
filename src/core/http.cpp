#include "core/http.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <mutex>

#include <strings.h>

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
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

std::string trim(std::string_view s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ' || s.back() == '\t'))
    s.remove_suffix(1);
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return std::string(s);
}

constexpr std::uint64_t kNoCap = std::numeric_limits<std::uint64_t>::max();

struct Transfer {
  const Request* req;
  Response* resp;
  std::chrono::steady_clock::time_point start;
  bool aborted_by_callback = false;
  bool stopped_after_headers = false;
  bool body_read_failed = false;
  std::uint64_t max_body = kNoCap;
  std::uint64_t body_bytes = 0;
  bool too_large = false;
  CURL* handle = nullptr;
  bool headers_reported = false;
  bool follow = false;                                 // redirects are followed by the caller, hop by hop
  std::optional<std::string> location = std::nullopt;  // set when this response is such a redirect
};

bool is_redirect(long status) { return status >= 300 && status < 400 && status != 304; }

// Once, before the first body byte (or at the end of a transfer without one).
void report_headers(Transfer* t) {
  if (t->headers_reported || t->location || !t->req->on_headers) return;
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
      if (c == '\r')
        out += "%0D";
      else if (c == '\n')
        out += "%0A";
      else if (c == '"')
        out += backslash_escape ? "\\\"" : "%22";
      else if (c == '\\' && backslash_escape)
        out += "\\\\";
      else
        out += c;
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
  // A redirect's own body is dropped, but it may not run on for ever either.
  if (!t->location && t->req->stop_after_headers) {
    t->stopped_after_headers = true;
    return 0;
  }
  if (len > t->max_body - t->body_bytes) {
    t->too_large = true;
    return 0;
  }
  t->body_bytes += len;
  if (t->location) return len;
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
    long status = 0;
    curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &status);
    if (t->follow && is_redirect(status)) t->location = t->resp->header("location");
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

// The options every request sets on its handle: the address, protocols,
// limits, buffers and the callbacks that fill `t`.
void set_transfer_options(CURL* h, const Request& req, Transfer& t, char* errbuf) {
  curl_easy_setopt(h, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, req.http2 ? CURL_HTTP_VERSION_2TLS : CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, req.connect_timeout_ms);
  if (t.max_body != kNoCap) curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(t.max_body));
  if (req.timeout_ms > 0) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, req.timeout_ms);
  if (req.low_speed_timeout_s > 0) {
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, req.low_speed_timeout_s);
  }
  if (req.user_agent) curl_easy_setopt(h, CURLOPT_USERAGENT, req.user_agent->c_str());
  if (req.buffer_size > 0) {
    constexpr std::size_t kMostUp = 2u << 20;  // curl's limit for the upload buffer
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE,
                     static_cast<long>(std::min<std::size_t>(req.buffer_size, CURL_MAX_READ_SIZE)));
    curl_easy_setopt(h, CURLOPT_UPLOAD_BUFFERSIZE, static_cast<long>(std::min(req.buffer_size, kMostUp)));
  }
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_write);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
}

using HeaderList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;
using Mime = std::unique_ptr<curl_mime, decltype(&curl_mime_free)>;

// The request's headers as curl takes them, with curl's own additions undone.
HeaderList request_headers(const Request& req) {
  curl_slist* hdrs = nullptr;
  for (const auto& [k, v] : req.headers) {
    std::string line = v.empty() ? k + ";" : k + ": " + v;
    hdrs = curl_slist_append(hdrs, line.c_str());
  }
  // curl adds "Expect: 100-continue" to large bodies; servers that ignore it cost a second.
  hdrs = curl_slist_append(hdrs, "Expect:");
  // curl labels an empty POST body as a form; a request without a body has no type.
  const bool bodiless = req.body.empty() && !req.body_reader && req.multipart.empty();
  bool typed = false;
  for (const auto& [k, v] : req.headers) typed |= strcasecmp(k.c_str(), "Content-Type") == 0;
  if (bodiless && !typed) hdrs = curl_slist_append(hdrs, "Content-Type:");
  return HeaderList(hdrs, curl_slist_free_all);
}

// The multipart body, none without parts. A part read by a callback reads
// through its entry in `sources`, which must stay until the transfer ends.
Result<Mime> multipart_body(CURL* h, const Request& req, Transfer& t, std::vector<PartSource>& sources) {
  Mime mime(nullptr, curl_mime_free);
  if (req.multipart.empty()) return mime;
  sources.reserve(req.multipart.size());
  mime.reset(curl_mime_init(h));
  curl_easy_setopt(h, CURLOPT_MIME_OPTIONS, req.mime_backslash_escape ? CURLMIMEOPT_FORMESCAPE : 0L);
  for (const auto& p : req.multipart) {
    curl_mimepart* part = curl_mime_addpart(mime.get());
    curl_mime_name(part, p.name.c_str());
    if (p.reader) {
      sources.push_back({&p, &t});
      curl_mime_data_cb(part, static_cast<curl_off_t>(p.size), on_part_read, nullptr, nullptr, &sources.back());
    } else if (!p.file_path.empty()) {
      if (curl_mime_filedata(part, p.file_path.c_str()) != CURLE_OK)
        return fail(Code::io, "error sending request for url ({}): cannot read {}", req.url, p.file_path);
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
  curl_easy_setopt(h, CURLOPT_MIMEPOST, mime.get());
  return mime;
}

// The method, and the body when it is not a multipart one.
void set_method_and_body(CURL* h, const Request& req, bool multipart, Transfer& t) {
  const std::string& m = req.method;
  if (req.head_only || m == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    if (m != "HEAD") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, m.c_str());
  } else if (multipart) {
    if (m != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, m.c_str());
  } else if (req.body_reader) {
    curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(h, CURLOPT_READFUNCTION, on_read);
    curl_easy_setopt(h, CURLOPT_READDATA, &t);
    if (req.body_size) curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(*req.body_size));
    if (m != "PUT") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, m.c_str());
  } else if (!req.body.empty() || m == "POST" || m == "PUT" || m == "PATCH") {
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, req.body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    if (m != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, m.c_str());
  } else if (m != "GET") {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, m.c_str());
  }
}

// The failure of a transfer that did not end well, by what stopped it.
Error transfer_error(CURLcode rc, const Transfer& t, const Request& req, const char* errbuf) {
  if (t.too_large || rc == CURLE_FILESIZE_EXCEEDED)
    return fail(Code::corrupt, "error reading response body for url ({}): the answer is over {} bytes", req.url,
                t.max_body);
  Code code = Code::network;
  std::string reason;
  if (t.body_read_failed) {
    code = Code::io;
    reason = "error reading the request body";
  } else if (t.aborted_by_callback || rc == CURLE_ABORTED_BY_CALLBACK) {
    code = Code::cancelled;
    reason = "request cancelled";
  } else if (rc == CURLE_OPERATION_TIMEDOUT) {
    code = Code::timeout;
    reason = "operation timed out";
  } else {
    reason = errbuf[0] ? errbuf : curl_easy_strerror(rc);
  }
  return fail(code, "error sending request for url ({}): {}", req.url, reason);
}

// What curl knows of the answer once it is in: status, final address, peer.
void read_answer_facts(CURL* h, Response& resp) {
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  resp.status = status;
  char* eff = nullptr;
  if (curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &eff) == CURLE_OK && eff) resp.final_url = eff;
  char* ip = nullptr;
  if (curl_easy_getinfo(h, CURLINFO_PRIMARY_IP, &ip) == CURLE_OK && ip) resp.server_ip = ip;
}

// One request on handle `h` (fresh or reset). With `location`, a redirect is not
// read as the answer: its target is put there and the caller follows it.
Result<Response> perform_on(CURL* h, const Request& req, std::optional<std::string>* location = nullptr) {
  Response resp;
  Transfer t{&req, &resp, std::chrono::steady_clock::now()};
  t.handle = h;
  t.follow = location != nullptr;
  t.max_body = req.max_body.value_or(req.on_data ? kNoCap : kMaxKeptBody);
  char errbuf[CURL_ERROR_SIZE] = {0};
  set_transfer_options(h, req, t, errbuf);
  const HeaderList hdrs = request_headers(req);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, hdrs.get());
  std::vector<PartSource> sources;
  auto mime = multipart_body(h, req, t, sources);
  if (!mime) return std::move(mime).take_error();
  set_method_and_body(h, req, *mime != nullptr, t);

  auto start = std::chrono::steady_clock::now();
  t.start = start;
  CURLcode rc = curl_easy_perform(h);
  if (rc == CURLE_WRITE_ERROR && t.stopped_after_headers) rc = CURLE_OK;
  resp.elapsed_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  if (rc != CURLE_OK) return transfer_error(rc, t, req, errbuf);

  if (location) *location = t.location;
  report_headers(&t);
  read_answer_facts(h, resp);
  return resp;
}

struct Origin {
  std::string scheme, host, port;
};

std::optional<Origin> origin_of(const std::string& url) {
  CURLU* u = curl_url();
  std::optional<Origin> out;
  char *scheme = nullptr, *host = nullptr, *port = nullptr;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK)
    out = Origin{scheme, host, port};
  curl_free(scheme);
  curl_free(host);
  curl_free(port);
  curl_url_cleanup(u);
  return out;
}

bool same_origin(const Origin& a, const Origin& b) {
  return iequals(a.scheme, b.scheme) && iequals(a.host, b.host) && a.port == b.port;
}

// Headers that prove who the caller is to the origin they were meant for.
bool is_credential(std::string_view name) {
  constexpr std::string_view kSync = "x-sync-";
  return iequals(name, "authorization") || iequals(name, "cookie") || iequals(name, "proxy-authorization") ||
         (name.size() > kSync.size() && iequals(name.substr(0, kSync.size()), kSync));
}

// Headers that describe a body, gone with it when a redirect turns the request into a GET.
bool is_body_header(std::string_view name) {
  return iequals(name, "content-type") || iequals(name, "content-length") || iequals(name, "content-encoding") ||
         iequals(name, "content-language") || iequals(name, "content-location");
}

void drop_body(Request& r) {
  r.body.clear();
  r.body_reader = nullptr;
  r.body_size.reset();
  r.multipart.clear();
}

bool streamed_body(const Request& r) {
  return r.body_reader || std::any_of(r.multipart.begin(), r.multipart.end(),
                                      [](const MimePart& p) { return static_cast<bool>(p.reader); });
}

// Follows redirects one hop at a time so that credentials stay with their origin:
// they are dropped for good at the first hop to another scheme, host or port.
// Method and body change as browsers' fetch changes them.
Result<Response> perform_following(CURL* h, const Request& req) {
  if (!req.follow_redirects) return perform_on(h, req);
  const Request* cur = &req;
  Request next;       // the latest hop's request once there was a redirect
  double before = 0;  // time spent on earlier hops
  for (long hop = 0;; ++hop) {
    std::optional<std::string> location;
    auto r = perform_on(h, *cur, &location);
    if (!r) return r;
    r->elapsed_ms += before;
    r->headers_ms += before;
    if (!location) return r;
    before = r->elapsed_ms;
    auto refuse = [&](std::string_view why) {
      return fail(Code::network, "error sending request for url ({}): {}", req.url, why);
    };
    if (req.max_redirects >= 0 && hop >= req.max_redirects) return refuse("too many redirects");
    auto target = resolve_location(cur->url, *location);
    auto from = origin_of(cur->url);
    auto to = target ? origin_of(*target) : std::nullopt;
    if (!to || !from || !(iequals(to->scheme, "http") || iequals(to->scheme, "https")))
      return refuse(fmt::format("invalid redirect location {}", *location));
    if (cur == &req) next = req;
    next.url = *target;
    bool to_get = (r->status == 303 && next.method != "GET" && next.method != "HEAD") ||
                  ((r->status == 301 || r->status == 302) && next.method == "POST");
    if (to_get) {
      next.method = "GET";
      drop_body(next);
      std::erase_if(next.headers, [](const auto& kv) { return is_body_header(kv.first); });
    } else if (streamed_body(next)) {
      return refuse("a streamed body cannot be sent again to a redirect");
    }
    if (!same_origin(*from, *to)) std::erase_if(next.headers, [](const auto& kv) { return is_credential(kv.first); });
    if (req.check_redirect)
      if (auto ok = req.check_redirect(*target); !ok) return std::move(ok).take_error();
    if (req.timeout_ms > 0) {  // the time-out covers the whole chain
      next.timeout_ms = req.timeout_ms - static_cast<long>(before);
      if (next.timeout_ms <= 0) {
        return fail(Code::timeout, "error sending request for url ({}): operation timed out", req.url);
      }
    }
    cur = &next;
    curl_easy_reset(h);  // keeps the handle's open connections
  }
}

}  // namespace

std::optional<std::string> resolve_location(const std::string& base, const std::string& location) {
  CURLU* u = curl_url();
  std::optional<std::string> out;
  if (curl_url_set(u, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK &&
      // Encoded as a browser would: servers send spaces and raw UTF-8 in Location.
      curl_url_set(u, CURLUPART_URL, location.c_str(), CURLU_URLENCODE | CURLU_ALLOW_SPACE) == CURLUE_OK) {
    char* s = nullptr;
    if (curl_url_get(u, CURLUPART_URL, &s, 0) == CURLUE_OK) out = s;
    curl_free(s);
  }
  curl_url_cleanup(u);
  return out;
}

Result<Response> perform(const Request& req) {
  global_init();
  CURL* h = curl_easy_init();
  if (!h) return fail(Code::network, "error sending request for url ({}): curl init failed", req.url);
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> guard(h, curl_easy_cleanup);
  return perform_following(h, req);
}

struct Session::Pool {
  std::mutex mu;
  std::vector<CURL*> idle;
  ~Pool() {
    for (CURL* h : idle) curl_easy_cleanup(h);
  }
};

Session::Session() : pool_(std::make_shared<Pool>()) {}

Result<Response> Session::perform(const Request& req) const {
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
    return fail(Code::network, "error sending request for url ({}): curl init failed", req.url);
  }
  auto r = perform_following(h, req);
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

}  // namespace core::http
