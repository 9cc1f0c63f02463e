// Registering this machine as a device, taking over a device record with a new
// key, finding this machine at the service, and uploading the root list.
#include "sync/register.h"

#include "sync/service_io.h"
#include "sync/state.h"

namespace devsync {

namespace {

// The session token and address stored, and a client for a request that must
// carry no device headers, built from the session alone: the stored identity
// stays untouched until the service has answered.
core::Result<Client> anonymous_client(SyncState& st, const std::string& token, const std::string& api) {
  st.set_session(token, api);
  Inner session;
  session.token = token;
  session.api = trim_api(api);
  return client(session);
}

// POSTs `body` and answers the JSON of a 2xx answer.
asio::awaitable<core::Result<Json>> post_json(const Client& c, const std::string& path, const Json& body) {
  auto req = c.request("POST", path);
  req.headers.emplace_back("Content-Type", "application/json");
  req.body = body.dump(-1, ' ', false, Json::error_handler_t::replace);
  auto r = expect_2xx(co_await send_async(c, std::move(req)));
  if (!r) co_return std::move(r).take_error();
  co_return json_body(*r, c.api() + path);
}

// The member `key` of an object, or null.
const Json* member(const Json* j, const char* key) {
  if (!j || !j->is_object()) return nullptr;
  auto it = j->find(key);
  return it == j->end() ? nullptr : &*it;
}

// j.key, or j.outer.key when `outer` is given, as a text.
std::optional<std::string> text_at(const Json& j, const char* outer, const char* key = nullptr) {
  const Json* v = key ? member(member(&j, outer), key) : member(&j, outer);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

// (Built outside the coroutines: g++ 12 cannot keep an initializer list in a coroutine frame.)
Json fingerprint_body() { return Json{{"fingerprint", fingerprint()}}; }

Json masked_cfg(SyncState& st) { return masked(st.config()); }

}  // namespace

asio::awaitable<core::Result<Json>> sync_register(core::App& app, SyncState& st, RegisterArgs a) {
  init_dir(app, st);
  auto c = anonymous_client(st, a.token, a.api);
  if (!c) co_return std::move(c).take_error();
  Json body = Json::object();
  body["name"] = a.name;
  body["platform"] = a.platform;
  body["replaceDeviceId"] = a.replaceDeviceId ? Json(*a.replaceDeviceId) : Json(nullptr);
  body["fingerprint"] = fingerprint();
  auto j = co_await post_json(*c, "/api/sync/devices", body);
  if (!j) co_return std::move(j).take_error();

  std::optional<std::int64_t> id;
  if (const Json* v = member(member(&*j, "device"), "id"))
    if (auto n = core::decode<std::int64_t>(*v)) id = *n;
  if (!id) co_return core::fail("Cihaz id yok");
  auto key = text_at(*j, "deviceKey");
  if (!key) co_return core::fail("deviceKey yok");
  auto slug = text_at(*j, "device", "slug");
  {
    Locked in(st);
    auto& cfg = in->cfg;
    cfg.deviceId = id;
    cfg.deviceKey = key;
    cfg.slug = slug;
    cfg.name = a.name;
    cfg.roots = a.roots;
    if (a.mirrorRoot) cfg.mirrorRoot = a.mirrorRoot;
    cfg.lastSeq = 0;
    save_locked(*in);
  }
  auto put = co_await put_roots(st);
  if (!put) co_return std::move(put).take_error();
  co_return masked_cfg(st);
}

asio::awaitable<core::Result<Json>> sync_rekey(core::App& app, SyncState& st, std::string token, std::string api,
                                               std::int64_t device_id) {
  init_dir(app, st);
  auto c = anonymous_client(st, token, api);
  if (!c) co_return std::move(c).take_error();
  auto j = co_await post_json(*c, fmt::format("/api/sync/devices/{}/rekey", device_id),
                              fingerprint_body());
  if (!j) co_return std::move(j).take_error();
  auto key = text_at(*j, "deviceKey");
  if (!key) co_return core::fail("deviceKey yok");
  core::Result<Client> with_device = core::fail("");
  {
    Locked in(st);
    auto& cfg = in->cfg;
    cfg.deviceId = device_id;
    cfg.deviceKey = key;
    cfg.slug = text_at(*j, "device", "slug");
    cfg.name = text_at(*j, "device", "name");
    cfg.lastSeq = 0;
    save_locked(*in);
    with_device = client(*in);
  }
  if (!with_device) co_return std::move(with_device).take_error();
  // Any status: whatever body arrives is taken when it reads as a root list.
  auto roots_req = with_device->request("GET", fmt::format("/api/sync/devices/{}/roots", device_id));
  auto r = co_await send_async(*with_device, std::move(roots_req));
  if (r) {
    if (auto roots = parse_root_list(r->body)) {
      Locked in(st);
      in->cfg.roots = std::move(*roots);
      save_locked(*in);
    }
  }
  co_return masked_cfg(st);
}

asio::awaitable<core::Result<Json>> sync_resume(core::App& app, SyncState& st, std::string token, std::string api) {
  init_dir(app, st);
  auto c = anonymous_client(st, token, api);
  if (!c) co_return std::move(c).take_error();
  co_return co_await post_json(*c, "/api/sync/devices/resume", fingerprint_body());
}

asio::awaitable<core::Result<void>> put_roots(SyncState& st) {
  auto dc = st.device_client(kNotRegistered);
  if (!dc) co_return std::move(dc).take_error();
  const SyncConfig cfg = st.config();
  Json body = Json::array();
  for (const auto& r : cfg.roots) body.push_back(to_json(r));
  auto req = dc->client.request("PUT", fmt::format("/api/sync/devices/{}/roots", dc->device_id));
  req.headers.emplace_back("Content-Type", "application/json");
  req.body = body.dump(-1, ' ', false, Json::error_handler_t::replace);
  auto r = expect_2xx(co_await send_async(dc->client, std::move(req)));
  if (!r) co_return std::move(r).take_error();
  co_return core::Result<void>{};
}

}  // namespace devsync
