/*
 * Runs four network probes as coroutines: an IP-information lookup, timed TCP connects, DNS
 * queries over HTTP and a look at a URL's response headers. Typed input is first reduced to a bare
 * host, path segment or URL by small string helpers, then sent through core::http::fetch with one
 * common request set-up, or through asio for the TCP connects. The endpoint functions decide which
 * services the IP and DNS probes talk to, and their result is passed in by value, so the probes
 * share no mutable state. A failed connect or DNS query only leaves its entry out, while the IP
 * and HTTP probes return the failure as an error.
 */
#include <curl/curl.h>

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/ip/address.hpp>
#include <chrono>
#include <cmath>
#include <fstream>

#include "core/http.h"
#include "core/runtime.h"
#include "core/text.h"
#include "net/net.h"

namespace net {

namespace {

constexpr const char* kUserAgent = "QuorinTalvex/1.0";
constexpr long kTimeoutMs = 15000;
constexpr auto kConnectTimeout = std::chrono::seconds(5);
// dns() sends one query per entry, in this order, so the order also groups its results.
constexpr const char* kDnsTypes[] = {"A", "AAAA", "MX", "TXT", "NS", "CNAME"};

// The settings shared by the IP-information, DNS and HTTP requests.
core::http::Request client_request(std::string url) {
  core::http::Request r;
  r.url = std::move(url);
  r.timeout_ms = kTimeoutMs;
  r.user_agent = kUserAgent;
  r.follow_redirects = true;
  r.max_redirects = 10;
  return r;
}

// Reads an optional base URL. A missing key, a non-string or another scheme gives nullopt, which
// makes the caller keep its default. Trailing slashes go because callers append paths that begin
// with one.
std::optional<std::string> base_url(const core::Json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return std::nullopt;
  std::string v = it->get<std::string>();
  if (!v.starts_with("http://") && !v.starts_with("https://")) return std::nullopt;
  while (v.ends_with("/")) v.pop_back();
  return v;
}

// RFC 3986 pchar: unreserved, sub-delims, ':' and '@' stay; the rest is encoded.
std::string encode_segment(std::string_view s) { return core::percent_encode(s, "!$&'()*+,;=:@"); }

// Accepts a non-empty run of letters, digits and the listed marks, the form HTTP requires of a
// method name. Spaces and line breaks are refused, as they would break up the request line.
bool is_token(std::string_view s) {
  if (s.empty()) return false;
  // Read as unsigned because std::isalnum is undefined for negative values, which bytes from 0x80
  // up would be where char is signed.
  for (unsigned char c : s)
    if (!std::isalnum(c) && std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) == std::string_view::npos)
      return false;
  return true;
}

std::string lower_ascii(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string upper_ascii(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// True for tabs and the codes 32 to 126, and for an empty value. Bytes of non-ASCII UTF-8 text lie
// above 126, so such text fails as a whole.
bool printable(std::string_view v) {
  for (unsigned char c : v)
    if (c != '\t' && (c < 32 || c > 126)) return false;
  return true;
}

std::string normal_url(const std::string& url) {
  CURLU* u = curl_url();
  std::string out = url;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char* s = nullptr;
    if (curl_url_get(u, CURLUPART_URL, &s, CURLU_NO_DEFAULT_PORT) == CURLUE_OK && s) out = s;
    // The string from curl_url_get belongs to the caller and must go back through curl_free; a
    // null pointer is fine here.
    curl_free(s);
  }
  curl_url_cleanup(u);
  return out;
}

// One TCP connect (name resolution included) under the time-out; the elapsed
// milliseconds when it connected.
asio::awaitable<std::optional<double>> connect_once(const std::string& host, std::uint16_t port) {
  using namespace asio::experimental::awaitable_operators;
  // With as_tuple, errors arrive as values instead of exceptions, so a refused connect is an
  // ordinary result.
  constexpr auto tuple = asio::experimental::as_tuple(asio::use_awaitable);
  if (host.empty()) co_return std::nullopt;  // nothing to resolve
  auto ex = co_await asio::this_coro::executor;
  asio::ip::tcp::resolver resolver(ex);
  asio::ip::tcp::socket socket(ex);
  asio::steady_timer deadline(ex, kConnectTimeout);
  auto start = std::chrono::steady_clock::now();
  // Captures by reference, which holds because the frame of connect_once outlives both awaited
  // operations.
  auto connect = [&]() -> asio::awaitable<bool> {
    auto [rerr, endpoints] = co_await resolver.async_resolve(host, std::to_string(port), tuple);
    if (rerr) co_return false;
    auto [cerr, ep] = co_await asio::async_connect(socket, endpoints, tuple);
    co_return !cerr;
  };
  // The first side to finish cancels the other, and both have ended before this resumes. Index 0
  // means the connect finished first, though it may have finished with false; index 1 means the
  // deadline passed.
  auto outcome = co_await (connect() || deadline.async_wait(tuple));
  if (outcome.index() != 0 || !std::get<0>(outcome)) co_return std::nullopt;
  auto d = std::chrono::steady_clock::now() - start;
  // Whole seconds and the remaining nanoseconds are converted apart and then joined: 1.25 s gives
  // 1 and 250000000, so (1 + 0.25) * 1000 = 1250 ms.
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(d);
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(d - secs);
  std::error_code ignored;
  socket.close(ignored);
  co_return (static_cast<double>(secs.count()) + static_cast<double>(nanos.count()) / 1e9) * 1000.0;
}

}  // namespace

Endpoints default_endpoints(std::string_view service_origin) {
  std::string_view rest = service_origin;
  if (!rest.starts_with("http://") && !rest.starts_with("https://")) return {};
  rest.remove_prefix(rest.find("//") + 2);
  std::string_view host = rest.substr(0, rest.find('/'));
  // A bracketed IPv6 host contains colons itself, so it is cut at the bracket and not at the first
  // colon: [::1]:8080 gives ::1.
  if (host.starts_with("["))
    host = host.substr(1, host.find(']') - 1);
  else
    host = host.substr(0, host.find(':'));
  asio::error_code ec;
  const auto address = asio::ip::make_address(std::string(host), ec);
  if (host != "localhost" && (ec || !address.is_loopback())) return {};
  std::string origin(service_origin);
  while (origin.ends_with("/")) origin.pop_back();
  return {origin + "/nettools/ip", origin + "/nettools/doh"};
}

// Overrides the defaults from net.json key by key. An absent file, malformed JSON or a value that
// base_url refuses leaves the matching default in place, without an error.
Endpoints load_endpoints(const std::filesystem::path& data_dir, Endpoints defaults) {
  Endpoints ep = std::move(defaults);
  std::ifstream f(data_dir / "net.json");
  if (!f) return ep;
  // The false argument turns parse exceptions off; bad input yields a discarded value, which is
  // not an object.
  auto j = core::Json::parse(f, nullptr, false);
  if (!j.is_object()) return ep;
  if (auto v = base_url(j, "ipInfoBase")) ep.ip_info_base = *v;
  if (auto v = base_url(j, "dohBase")) ep.doh_base = *v;
  return ep;
}

std::string clean_host(std::string_view typed, bool cut_port) {
  std::string_view s = core::trim_space(typed);
  while (s.starts_with("http://")) s.remove_prefix(7);
  while (s.starts_with("https://")) s.remove_prefix(8);
  s = s.substr(0, s.find('/'));
  if (cut_port) s = s.substr(0, s.find(':'));
  return std::string(s);
}

// Clamps the requested count to 1 through 10: 0 gives 1, and 25 gives 10.
std::uint32_t attempts(std::uint32_t count) { return count == 0 ? 1 : std::min<std::uint32_t>(count, 10); }

// Two decimals, halves away from zero: 12.3456 becomes 1234.56, then 1235, then 12.35.
double round2(double v) { return std::round(v * 100.0) / 100.0; }

std::string http_target(const std::string& url) {
  return url.starts_with("http://") || url.starts_with("https://") ? url : "https://" + url;
}

// The text comes from this table and not from the server's status line; an unlisted code gives an
// empty string. The views point at literals, so they stay valid.
std::string_view reason_phrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Content Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Content";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "";
  }
}

asio::awaitable<core::Result<core::Json>> ip_info(Endpoints ep, std::string query) {
  std::string q(core::trim_space(query));
  std::string path = q.empty() ? "/json/" : "/" + encode_segment(q) + "/json/";
  auto r = co_await core::http::fetch(client_request(ep.ip_info_base + path));
  if (!r) co_return std::move(r).take_error();
  try {
    co_return core::Json::parse(r->body);
  } catch (const core::Json::parse_error& e) {
    co_return core::fail("error decoding response body: {}", e.what());
  }
}

// Connects one after another, so with the limit of 10 attempts and 5 seconds each a dead host can
// take about 50 seconds. out.host lives in this coroutine's frame, which keeps the reference held
// by connect_once valid.
asio::awaitable<PingResult> tcp_ping(std::string host, std::uint16_t port, std::uint32_t count) {
  PingResult out;
  out.host = clean_host(host, true);
  out.port = port;
  out.sent = attempts(count);
  std::vector<double> raw;
  for (std::uint32_t i = 0; i < out.sent; ++i)
    if (auto ms = co_await connect_once(out.host, port)) raw.push_back(*ms);
  out.received = static_cast<std::uint32_t>(raw.size());
  for (double ms : raw) out.timesMs.push_back(round2(ms));
  // Statistics come from the unrounded times: 1.004, 1.004 and 1.014 average to 1.0073 and give
  // 1.01, while averaging the rounded values would give 1.00. Without a successful connect there
  // is nothing to average, and the three fields keep their initial values.
  if (!raw.empty()) {
    double sum = 0;
    for (double ms : raw) sum += ms;
    out.avgMs = round2(sum / static_cast<double>(raw.size()));
    out.minMs = round2(*std::min_element(raw.begin(), raw.end()));
    out.maxMs = round2(*std::max_element(raw.begin(), raw.end()));
  }
  co_return out;
}

asio::awaitable<std::vector<DnsRecord>> dns(Endpoints ep, std::string name) {
  std::string n = clean_host(name, false);
  std::vector<DnsRecord> out;
  for (const char* type : kDnsTypes) {
    auto req = client_request(
        fmt::format("{}/dns-query?name={}&type={}", ep.doh_base, core::percent_encode(n), core::percent_encode(type)));
    req.headers.emplace_back("Accept", "application/dns-json");
    auto r = co_await core::http::fetch(std::move(req));
    // One failed or malformed reply skips only its own type, so an empty result can mean either no
    // records or no usable replies.
    if (!r) continue;
    auto doc = core::Json::parse(r->body, nullptr, false);
    if (!doc.is_object()) continue;
    auto answer = doc.find("Answer");
    if (answer == doc.end() || !answer->is_array()) continue;
    for (const auto& a : *answer) {
      if (!a.is_object()) continue;
      auto data = a.find("data");
      // The record is labelled with the type that was queried, whatever type the answer entry
      // itself states.
      if (data != a.end() && data->is_string()) out.push_back({type, data->get<std::string>()});
    }
  }
  co_return out;
}

asio::awaitable<core::Result<HttpResult>> http_probe(std::string url, std::string method) {
  std::string target = http_target(url);
  // Upper-cased before the check, so "get" is sent as GET.
  std::string m = upper_ascii(method);
  if (!is_token(m)) co_return core::fail("invalid HTTP method");
  auto req = client_request(target);
  req.method = m;
  req.stop_after_headers = true;
  auto r = co_await core::http::fetch(std::move(req));
  if (!r) co_return std::move(r).take_error();

  HttpResult out;
  out.status = static_cast<std::uint16_t>(r->status);
  out.ok = r->status >= 200 && r->status < 300;
  out.statusText = std::string(reason_phrase(static_cast<int>(r->status)));
  out.elapsedMs = static_cast<std::uint64_t>(r->headers_ms);
  out.finalUrl = normal_url(r->final_url);
  if (!r->server_ip.empty()) out.serverIp = r->server_ip;
  // Names in order of first appearance, one pair per value.
  std::vector<std::string> names;
  for (const auto& [k, v] : r->headers) {
    std::string name = lower_ascii(k);
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  // Groups repeated headers: Set-Cookie, Server, set-cookie comes out as both set-cookie values in
  // their received order, then server. A value with unprintable bytes becomes empty, but its pair
  // is kept.
  for (const auto& name : names)
    for (const auto& [k, v] : r->headers)
      if (lower_ascii(k) == name) out.headers.emplace_back(name, printable(v) ? v : "");
  co_return out;
}

}  // namespace net
