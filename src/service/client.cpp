// The service HTTP client of the sync, clipboard and agent requests, and the
// device fingerprint.
#include <cstdlib>

#include "core/sha256.h"
#include "platform/host.h"
#include "service/state.h"

namespace devsync {

namespace {

// Ten minutes, used for connecting as well as for the whole request.
constexpr long kRequestTimeoutMs = 600'000;

// A header value may hold tab and bytes 32-126 and 128-255.
bool valid_header_value(std::string_view v) {
  // The unsigned type matters: as a signed char, bytes from 128 up would be negative and be
  // refused by the test against 32.
  for (unsigned char c : v)
    if ((c < 32 && c != '\t') || c == 127) return false;
  return true;
}

// The machine id as 32 uppercase hex digits in groups 8-4-4-4-12.
std::string machine_text() {
  auto id = platform::machine_id();
  if (!id) return "unknown-machine";
  std::string hex;
  for (char c : *id) {
    if (c == '-') continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) return "unknown-machine";
    hex.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  }
  if (hex.size() != 32) return "unknown-machine";
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20);
}

// The lossy conversion changes a text just where it is malformed, so an unchanged result means
// valid UTF-8.
bool valid_utf8(std::string_view s) { return platform::utf8_lossy(s) == s; }

std::string user_name() {
  // USER is taken first, even when it is set but empty; USERNAME serves when USER is unset or not
  // valid UTF-8.
  for (const char* var : {"USER", "USERNAME"}) {
    const char* v = std::getenv(var);
    if (v && valid_utf8(v)) return v;
  }
  return "";
}

}  // namespace

// Copies what it needs out of the fields, so the caller's lock matters during this call but not
// while the client is used. The failure text names the rejected part.
core::Result<Client> client(const ServiceFields& in) {
  Client c;
  std::string auth = "Bearer " + in.token;
  if (!valid_header_value(auth)) return core::fail("token");
  c.headers_.emplace_back("Authorization", std::move(auth));
  // The device headers go out as a pair or not at all; an id without its key leaves a client with
  // the session token alone.
  if (in.cfg.deviceId && in.cfg.deviceKey) {
    std::string dev = std::to_string(*in.cfg.deviceId);
    if (!valid_header_value(dev)) return core::fail("dev");
    if (!valid_header_value(*in.cfg.deviceKey)) return core::fail("key");
    c.headers_.emplace_back("X-Sync-Device", std::move(dev));
    c.headers_.emplace_back("X-Sync-Key", *in.cfg.deviceKey);
  }
  c.api_ = in.api;
  return c;
}

core::http::Request Client::request(std::string method, std::string_view path) const {
  core::http::Request r;
  r.method = std::move(method);
  // Plain joining: set_session strips the address's trailing slash, so `path` has to bring its
  // leading one.
  r.url = api_ + std::string(path);
  r.headers = headers_;
  r.timeout_ms = kRequestTimeoutMs;
  r.connect_timeout_ms = kRequestTimeoutMs;
  // The request shares the flag held now; a later set_cancel does not reach requests already
  // built.
  r.cancel = cancel_;
  return r;
}

core::Result<core::http::Response> Client::send(core::http::Request req) const { return session_.perform(req); }

core::Result<core::http::Response> Client::get(std::string_view path) const { return send(request("GET", path)); }

core::Result<core::http::Response> Client::send_json(std::string method, std::string_view path,
                                                     const Json& body) const {
  auto req = request(std::move(method), path);
  req.headers.emplace_back("Content-Type", "application/json");
  // The replace handler turns invalid UTF-8 into U+FFFD, where the default one would throw.
  req.body = body.dump(-1, ' ', false, Json::error_handler_t::replace);
  return send(std::move(req));
}

core::Result<core::http::Response> expect_2xx(core::Result<core::http::Response> r) {
  if (!r) return r;
  if (!r->success()) return core::fail(api_err(*r));
  return r;
}

std::string decode_error(const std::string& url) { return "error decoding response body for url (" + url + ")"; }

// Does not look at the status, so pass the response through expect_2xx first. A body of plain
// `null` is valid JSON and is returned as such.
core::Result<Json> json_body(const core::http::Response& r, const std::string& url) {
  Json j = Json::parse(r.body, nullptr, false);
  if (j.is_discarded()) return core::fail(decode_error(url));
  return j;
}

// The hash depends on the exact text of both parts, so any change to their formatting or fallbacks
// gives existing devices a new fingerprint.
std::string fingerprint() { return core::sha256_hex(machine_text() + user_name()); }

}  // namespace devsync
