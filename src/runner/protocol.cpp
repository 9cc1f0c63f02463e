/*
 * Checks a parsed request object, turns it into an invocation, and wraps a call's result into one
 * line of JSON. parse_request stops at the first bad member and returns its failure text.
 * request_id reads the request on its own, so a request that parse_request rejects can still be
 * answered under its id.
 */
#include "runner/protocol.h"

#include "core/base64.h"
#include "core/json_text.h"

namespace runner {

using core::Json;

core::Result<core::Invocation> parse_request(const core::ParsedJson& parsed) {
  const Json& req = parsed.value;
  if (!req.is_object()) return core::fail("request must be a JSON object");
  auto cmd = req.find("cmd");
  if (cmd == req.end() || !cmd->is_string()) return core::fail("request has no `cmd` text");
  core::Invocation inv;
  inv.name = cmd->get<std::string>();
  // `raw_b64` wins when both are present, and `args` then does not become the payload. With
  // neither, the payload keeps its default.
  if (auto raw = req.find("raw_b64"); raw != req.end()) {
    if (!raw->is_string()) return core::fail("`raw_b64` must be a base64 text");
    auto bytes = core::base64_decode(raw->get<std::string>());
    if (!bytes) return core::fail("`raw_b64` is not valid base64");
    inv.payload = std::move(*bytes);
  } else if (auto args = req.find("args"); args != req.end()) {
    inv.payload = *args;
  }
  if (auto h = req.find("headers"); h != req.end()) {
    if (!h->is_object()) return core::fail("`headers` must be an object of texts");
    for (auto it = h->begin(); it != h->end(); ++it) {
      if (!it.value().is_string()) return core::fail("`headers` must be an object of texts");
      std::string name = it.key();
      // Names are stored in lower case, so `X-Id` and `x-id` share one entry and the one visited
      // later wins.
      for (auto& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      inv.headers[name] = it.value().get<std::string>();
    }
  }
  if (auto twice = core::note_repeated_args(inv, parsed.repeated)) return core::fail("request repeats `{}`", *twice);
  return inv;
}

Json request_id(const Json& req) {
  if (!req.is_object()) return nullptr;
  auto it = req.find("id");
  return it == req.end() ? Json(nullptr) : *it;
}

Json answer(const Json& id, core::Result<Json>&& r) {
  Json j = Json::object();
  j["id"] = id;
  core::put_answer(j, std::move(r));
  return j;
}

std::string answer_line(const Json& id, core::Result<Json>&& r) { return core::dump_json(answer(id, std::move(r))); }

}  // namespace runner
