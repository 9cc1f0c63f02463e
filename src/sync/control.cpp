/*
 * Carries out the commands that steer the engine: they change the shared state under a short-lived
 * `Locked`, then start, wake or stop the engine, which does the long work on its own thread.
 * Starting is a coroutine that refreshes the ignore rules before the mirrors and asks for a pull
 * last. The conflict commands go to the index directly and leave the engine alone.
 */
#include "sync/control.h"

#include "sync/engine.h"
#include "sync/index_db.h"
#include "sync/mirrors.h"
#include "sync/service_io.h"

namespace devsync {

// Joins the lists in the order defaults, global, device. {"global": ["*.log", 5]} yields just
// "*.log"; the built-in patterns step in only when nothing at all was collected, so they are never
// added to a service's list.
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

Json status_json(SyncState& st) { return to_json(st.status()); }

}  // namespace

asio::awaitable<core::Result<Json>> sync_start(core::App& app, SyncState& st, std::string token, std::string api) {
  init_dir(app, st);
  st.set_session(std::move(token), std::move(api));
  if (!st.config().deviceId) co_return status_json(st);

  auto c = st.device_client(kNotRegistered);
  if (!c) co_return std::move(c).take_error();
  auto ignore_req = c->client.request("GET", fmt::format("/api/sync/ignore?deviceId={}", c->device_id));
  auto ig = co_await send_async(c->client, std::move(ignore_req));
  // A request without an answer, or a body that is not JSON, keeps the ignore rules already in the
  // state.
  if (ig) {
    Json j = Json::parse(ig->body, nullptr, false);
    if (!j.is_discarded()) {
      auto patterns = ignore_patterns(j);
      Locked(st)->ignore = std::move(patterns);
    }
  }

  // Built anew because the session or registration may have changed while the coroutine was
  // suspended.
  auto c2 = st.device_client(kNotRegistered);
  if (!c2) co_return std::move(c2).take_error();
  auto mirrors_req = c2->client.request("GET", fmt::format("/api/sync/devices/{}/mirrors", c2->device_id));
  auto m = co_await send_async(c2->client, std::move(mirrors_req));
  if (m && m->success())
    if (auto list = parse_mirror_list(m->body)) apply_mirrors_local(st, std::move(*list));

  // Set before the start so that a new engine finds it in its first passes; a running one is woken
  // from its wait instead.
  st.pull_now.store(true);
  if (!st.engine->start(app, st)) st.wake.notify();
  co_return status_json(st);
}

void sync_stop(SyncState& st) { st.engine->stop(st); }

std::vector<ConflictInfo> sync_conflicts(SyncState& st) {
  const fs::path dir = Locked(st)->dir;
  auto idx = dir.empty() ? core::Result<std::unique_ptr<IndexDb>>(core::fail("")) : db(dir);
  return idx ? conflict_list(**idx) : std::vector<ConflictInfo>{};
}

void sync_conflict_done(SyncState& st, std::int64_t node_id) {
  const fs::path dir = Locked(st)->dir;
  if (auto idx = dir.empty() ? core::Result<std::unique_ptr<IndexDb>>(core::fail("")) : db(dir))
    conflict_del_node(**idx, node_id);
}

void sync_pause(core::App& app, SyncState& st, bool paused) {
  fs::path dir;
  SyncConfig cfg;
  {
    Locked in(st);
    in->cfg.paused = paused;
    // Pausing leaves the state alone here: the engine's next pass sets it to "paused".
    if (!paused) in->status.state = "idle";
    dir = in->dir;
    cfg = in->cfg;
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
    Locked in(st);
    in->cfg = SyncConfig{};
    save_locked(*in);
    remove_index(in->dir);
  }
  st.wake.notify();
}

}  // namespace devsync
