// Small helpers shared by the callers of the service client.
#pragma once

#include <asio/awaitable.hpp>
#include <string>

#include "core/runtime.h"
#include "sync/sync.h"

namespace devsync {

// The HTTP client's wording for a body that is not what the caller expects.
inline std::string decode_error(const std::string& url) {
  return "error decoding response body for url (" + url + ")";
}

// A response whose status is 2xx, else the failure text of api_err; a
// transport failure passes through unchanged.
inline core::Result<core::http::Response> expect_2xx(core::Result<core::http::Response> r) {
  if (!r) return r;
  if (!r->success()) return core::fail(api_err(*r));
  return r;
}

// The body as JSON, or the decoding error text.
inline core::Result<Json> json_body(const core::http::Response& r, const std::string& url) {
  Json j = Json::parse(r.body, nullptr, false);
  if (j.is_discarded()) return core::fail(decode_error(url));
  return j;
}

// The request on the blocking pool, for commands that run as tasks.
// (g++ 12 may destroy a class temporary passed by value to a coroutine twice:
// coroutines here take references or named values moved in.)
inline asio::awaitable<core::Result<core::http::Response>> send_async(const Client&, core::http::Request&& req) {
  co_return co_await core::http::fetch(std::move(req));
}

// The service address with every trailing "/" removed.
inline std::string trim_api(std::string api) {
  while (!api.empty() && api.back() == '/') api.pop_back();
  return api;
}

}  // namespace devsync
