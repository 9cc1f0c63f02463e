#include "sync/commands.h"

#include "core/runtime.h"
#include "sync/control.h"
#include "sync/download.h"
#include "sync/mirrors.h"
#include "sync/register.h"
#include "sync/sync.h"

namespace devsync::cmd {

namespace {

SyncState& state(core::Call& c) { return *c.state<SyncState>(); }

template <class T>
core::Result<core::Json> json_of(core::Result<T> r) {
  if (!r) return std::move(r).take_error();
  if constexpr (std::is_same_v<T, std::optional<std::string>>)
    return *r ? core::Json(**r) : core::Json(nullptr);
  else
    return core::Json(std::move(*r));
}

core::Result<core::Json> null_of(core::Result<void> r) {
  if (!r) return std::move(r).take_error();
  return core::Json(nullptr);
}

}  // namespace

asio::awaitable<core::Result<core::Json>> sync_rekey(core::Call& c, std::string token, std::string api,
                                                     std::int64_t id) {
  co_return co_await devsync::sync_rekey(c.app(), state(c), token, api, id);
}

asio::awaitable<core::Result<core::Json>> sync_resume(core::Call& c, std::string token, std::string api) {
  co_return co_await devsync::sync_resume(c.app(), state(c), token, api);
}

core::Result<core::Json> sync_fingerprint(core::Call&) { return core::Json(fingerprint()); }

asio::awaitable<core::Result<core::Json>> sync_set_share_mirrors(core::Call& c, std::vector<ShareMirrorCfg> mirrors) {
  auto run = [&] { devsync::sync_set_share_mirrors(c.app(), state(c), std::move(mirrors)); };
  co_await core::blocking(std::move(run));
  co_return core::Json(nullptr);
}

core::Result<core::Json> sync_unlink(core::Call& c) {
  devsync::sync_unlink(c.app(), state(c));
  return core::Json(nullptr);
}

core::Result<core::Json> sync_local_path(core::Call& c, std::int64_t id, std::string path) {
  return json_of(core::Result<std::optional<std::string>>(devsync::sync_local_path(c.app(), state(c), id, path)));
}

asio::awaitable<core::Result<core::Json>> sync_download(core::Call& c, std::int64_t id, std::string path,
                                                        std::int64_t version, std::string hash) {
  auto run = [&] { return download_file(c.app(), state(c), id, path, version, hash); };
  co_return json_of(co_await core::blocking(std::move(run)));
}

core::Result<core::Json> sync_open_device_folder(core::Call& c, std::int64_t id) {
  return json_of(devsync::sync_open_device_folder(c.app(), state(c), id));
}

core::Result<core::Json> sync_default_mirror_root(core::Call&) { return core::Json(default_mirror_root()); }

core::Result<core::Json> sync_apply_mirrors(core::Call& c, std::vector<MirrorCfg> mirrors) {
  init_dir(c.app(), state(c));
  return core::Json(apply_mirrors_local(state(c), std::move(mirrors)));
}

asio::awaitable<core::Result<core::Json>> sync_set_mirror_root(core::Call& c, std::optional<std::string> root,
                                                               bool move) {
  auto run = [&] { return devsync::sync_set_mirror_root(c.app(), state(c), root, move); };
  co_return json_of(co_await core::blocking(std::move(run)));
}

asio::awaitable<core::Result<core::Json>> sync_set_mirrors(core::Call& c, std::vector<MirrorCfg> mirrors,
                                                           std::optional<std::string> root) {
  co_return null_of(co_await devsync::sync_set_mirrors(c.app(), state(c), std::move(mirrors), std::move(root)));
}

asio::awaitable<core::Result<core::Json>> sync_set_roots(core::Call& c, std::vector<RootCfg> roots) {
  co_return null_of(co_await devsync::sync_set_roots(c.app(), state(c), std::move(roots)));
}

asio::awaitable<core::Result<core::Json>> sync_register(core::Call& c, std::string token, std::string api,
                                                        std::string name, std::string platform,
                                                        std::optional<std::int64_t> replace, std::vector<RootCfg> roots,
                                                        std::optional<std::string> root) {
  RegisterArgs ra{token, api, name, platform, replace, std::move(roots), root};
  co_return co_await devsync::sync_register(c.app(), state(c), std::move(ra));
}

core::Result<core::Json> sync_conflict_done(core::Call& c, std::int64_t node_id) {
  devsync::sync_conflict_done(state(c), node_id);
  return core::Json(nullptr);
}

core::Result<core::Json> sync_conflicts(core::Call& c) {
  core::Json list = core::Json::array();
  for (const auto& x : devsync::sync_conflicts(state(c))) list.push_back(to_json(x));
  return list;
}

core::Result<core::Json> sync_rescan(core::Call& c) {
  queue_roots(state(c), std::chrono::seconds(10));
  return core::Json(nullptr);
}

core::Result<core::Json> sync_pull_now(core::Call& c) {
  auto& st = state(c);
  st.pull_now.store(true);
  st.wake.notify();
  return core::Json(nullptr);
}

core::Result<core::Json> sync_pause(core::Call& c, bool paused) {
  devsync::sync_pause(c.app(), state(c), paused);
  return core::Json(nullptr);
}

core::Result<core::Json> sync_status(core::Call& c) { return to_json(state(c).status()); }

core::Result<core::Json> sync_stop(core::Call& c) {
  devsync::sync_stop(state(c));
  return core::Json(nullptr);
}

asio::awaitable<core::Result<core::Json>> sync_start(core::Call& c, std::string token, std::string api) {
  co_return co_await devsync::sync_start(c.app(), state(c), token, api);
}

core::Result<core::Json> sync_config(core::Call& c) {
  auto& st = state(c);
  init_dir(c.app(), st);
  return masked(st.config());
}

}  // namespace devsync::cmd
