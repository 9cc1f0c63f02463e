#include "sync/control.h"

#include "sync/engine.h"
#include "sync/index_db.h"
#include "sync/mirrors.h"
#include "sync/service_io.h"

namespace devsync {

std::vector<std::string> ignore_patterns(const Json& answer) {
  std::vector<std::string> out;
  if (answer.is_object())
    for (const char* key : {"defaults", "global", "device"}) {
      auto it = answer.find(key);
      if (it == answer.end() || !it->is_array()) continue;
      for (const auto& p : *it)
        if (p.is_string()) out.push_back(p.get<std::string>());
    }
  if (out.empty()) out = kBuiltinIgnore;
  return out;
}

namespace {

core::Result<std::pair<Client, std::int64_t>> device_client(SyncState& st) {
  std::lock_guard lk(st.mu);
  auto c = client(st.inner);
  if (!c) return std::move(c).take_error();
  return std::make_pair(std::move(*c), st.inner.cfg.deviceId.value_or(0));
}

Json status_json(SyncState& st) {
  std::lock_guard lk(st.mu);
  return to_json(st.inner.status);
}

}  // namespace

asio::awaitable<core::Result<Json>> sync_start(core::App& app, SyncState& st, std::string token, std::string api) {
  init_dir(app, st);
  bool registered;
  {
    std::lock_guard lk(st.mu);
    st.inner.token = std::move(token);
    st.inner.api = trim_api(std::move(api));
    registered = st.inner.cfg.deviceId.has_value();
  }
  if (!registered) co_return status_json(st);

  auto c = device_client(st);
  if (!c) co_return std::move(c).take_error();
  auto ignore_req = c->first.request("GET", fmt::format("/api/sync/ignore?deviceId={}", c->second));
  auto ig = co_await send_async(c->first, std::move(ignore_req));
  if (ig) {
    Json j = Json::parse(ig->body, nullptr, false);
    if (!j.is_discarded()) {
      auto patterns = ignore_patterns(j);
      std::lock_guard lk(st.mu);
      st.inner.ignore = std::move(patterns);
    }
  }

  auto c2 = device_client(st);
  if (!c2) co_return std::move(c2).take_error();
  auto mirrors_req = c2->first.request("GET", fmt::format("/api/sync/devices/{}/mirrors", c2->second));
  auto m = co_await send_async(c2->first, std::move(mirrors_req));
  if (m && m->success())
    if (auto list = parse_mirror_list(m->body)) apply_mirrors_local(st, std::move(*list));

  st.pull_now.store(true);
  if (!st.engine->start(app, st)) st.wake.notify();
  co_return status_json(st);
}

void sync_stop(SyncState& st) { st.engine->stop(st); }

void sync_pause(core::App& app, SyncState& st, bool paused) {
  fs::path dir;
  SyncConfig cfg;
  {
    std::lock_guard lk(st.mu);
    st.inner.cfg.paused = paused;
    if (!paused) st.inner.status.state = "idle";
    dir = st.inner.dir;
    cfg = st.inner.cfg;
  }
  if (!dir.empty()) (void)save_cfg(dir, cfg);  // saves are serialised inside save_cfg
  st.wake.notify();
  app.emit("sync:status", status_json(st));
}

void sync_unlink(core::App& app, SyncState& st) {
  init_dir(app, st);
  // The engine ends first: it must let go of the index (WAL files included)
  // and must not save a feed position into the reset settings.
  st.engine->stop_and_wait(st);
  {
    std::lock_guard lk(st.mu);
    st.inner.cfg = SyncConfig{};
    save_locked(st.inner);
    remove_index(st.inner.dir);
  }
  st.wake.notify();
}

}  // namespace devsync
