// Network probes for the interface: IP information, TCP connect timings, DNS
// over HTTPS and a single HTTP request. Nothing is kept between calls; every
// call builds its own client.
#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/record.h"
#include "core/result.h"

namespace net {

// The two public services. Their addresses are settings: the file `net.json` in
// the app data dir may replace them ({"ipInfoBase": "...", "dohBase": "..."}).
struct Endpoints {
  std::string ip_info_base = "https://ipapi.co";
  std::string doh_base = "https://cloudflare-dns.com";
};
// The public services, or for a service origin on loopback (the local service)
// that service's stand-ins under "/nettools/", so a local build sends nothing
// off the machine.
Endpoints default_endpoints(std::string_view service_origin);
// `defaults`, with what `net.json` in `data_dir` replaces.
Endpoints load_endpoints(const std::filesystem::path& data_dir, Endpoints defaults = {});

struct PingResult {
  std::string host;
  std::uint16_t port = 0;
  std::uint32_t sent = 0;
  std::uint32_t received = 0;
  std::vector<double> timesMs;
  std::optional<double> avgMs, minMs, maxMs;
};
constexpr auto quorin_fields(const PingResult*) {
  return core::fields("PingResult", core::req("host", &PingResult::host), core::req("port", &PingResult::port),
                      core::req("sent", &PingResult::sent), core::req("received", &PingResult::received),
                      core::req("timesMs", &PingResult::timesMs), core::opt("avgMs", &PingResult::avgMs),
                      core::opt("minMs", &PingResult::minMs), core::opt("maxMs", &PingResult::maxMs));
}

struct DnsRecord {
  std::string type;
  std::string value;
};
constexpr auto quorin_fields(const DnsRecord*) {
  return core::fields("DnsRecord", core::req("type", &DnsRecord::type), core::req("value", &DnsRecord::value));
}

struct HttpResult {
  bool ok = false;
  std::uint16_t status = 0;
  std::string statusText;
  std::vector<std::pair<std::string, std::string>> headers;
  std::uint64_t elapsedMs = 0;
  std::string finalUrl;
  std::optional<std::string> serverIp;
};
constexpr auto quorin_fields(const HttpResult*) {
  return core::fields("HttpResult", core::req("ok", &HttpResult::ok), core::req("status", &HttpResult::status),
                      core::req("statusText", &HttpResult::statusText), core::req("headers", &HttpResult::headers),
                      core::req("elapsedMs", &HttpResult::elapsedMs), core::req("finalUrl", &HttpResult::finalUrl),
                      core::opt("serverIp", &HttpResult::serverIp));
}

// Trims, drops leading "http://" then "https://" repetitions and cuts at the first
// "/"; `cut_port` also cuts at the first ":".
std::string clean_host(std::string_view typed, bool cut_port);
// count 0 -> 1, above 10 -> 10.
std::uint32_t attempts(std::uint32_t count);
// Two decimals, halves away from zero.
double round2(double v);
// `url` unless it begins with "http://" or "https://" (case-sensitive), else "https://" + url.
std::string http_target(const std::string& url);
// The standard reason phrase of a status code, "" when it has none.
std::string_view reason_phrase(int status);

asio::awaitable<core::Result<core::Json>> ip_info(Endpoints ep, std::string query);
asio::awaitable<PingResult> tcp_ping(std::string host, std::uint16_t port, std::uint32_t count);
asio::awaitable<std::vector<DnsRecord>> dns(Endpoints ep, std::string name);
asio::awaitable<core::Result<HttpResult>> http_probe(std::string url, std::string method);

}  // namespace net
