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

asio::awaitable<core::Result<core::Json>> sync_rekey(core::Call& c) {
  auto a = c.args(core::Arg<std::string>{"token"}, core::Arg<std::string>{"api"}, core::Arg<std::int64_t>{"deviceId"});
  if (!a) co_return std::move(a).take_error();
  auto& [token, api, id] = *a;
  co_return co_await devsync::sync_rekey(c.app(), state(c), token, api, id);
}

asio::awaitable<core::Result<core::Json>> sync_resume(core::Call& c) {
  auto a = c.args(core::Arg<std::string>{"token"}, core::Arg<std::string>{"api"});
  if (!a) co_return std::move(a).take_error();
  auto& [token, api] = *a;
  co_return co_await devsync::sync_resume(c.app(), state(c), token, api);
}

core::Result<core::Json> sync_fingerprint(core::Call&) { return core::Json(fingerprint()); }

asio::awaitable<core::Result<core::Json>> sync_set_share_mirrors(core::Call& c) {
  auto a = c.args(core::Arg<std::vector<ShareMirrorCfg>>{"mirrors"});
  if (!a) co_return std::move(a).take_error();
  auto run = [&] { devsync::sync_set_share_mirrors(c.app(), state(c), std::get<0>(std::move(*a))); };
  co_await core::blocking(std::move(run));
  co_return core::Json(nullptr);
}

core::Result<core::Json> sync_unlink(core::Call& c) {
  devsync::sync_unlink(c.app(), state(c));
  return core::Json(nullptr);
}

core::Result<core::Json> sync_local_path(core::Call& c) {
  auto a = c.args(core::Arg<std::int64_t>{"deviceId"}, core::Arg<std::string>{"path"});
  if (!a) return std::move(a).take_error();
  auto& [id, path] = *a;
  return json_of(core::Result<std::optional<std::string>>(devsync::sync_local_path(c.app(), state(c), id, path)));
}

asio::awaitable<core::Result<core::Json>> sync_download(core::Call& c) {
  auto a = c.args(core::Arg<std::int64_t>{"deviceId"}, core::Arg<std::string>{"path"},
                  core::Arg<std::int64_t>{"versionId"}, core::Arg<std::string>{"hash"});
  if (!a) co_return std::move(a).take_error();
  auto& [id, path, version, hash] = *a;
  auto run = [&] { return download_file(c.app(), state(c), id, path, version, hash); };
  co_return json_of(co_await core::blocking(std::move(run)));
}

core::Result<core::Json> sync_open_device_folder(core::Call& c) {
  auto a = c.args(core::Arg<std::int64_t>{"deviceId"});
  if (!a) return std::move(a).take_error();
  return json_of(devsync::sync_open_device_folder(c.app(), state(c), std::get<0>(*a)));
}

core::Result<core::Json> sync_default_mirror_root(core::Call&) { return core::Json(default_mirror_root()); }

core::Result<core::Json> sync_apply_mirrors(core::Call& c) {
  auto a = c.args(core::Arg<std::vector<MirrorCfg>>{"mirrors"});
  if (!a) return std::move(a).take_error();
  init_dir(c.app(), state(c));
  return core::Json(apply_mirrors_local(state(c), std::get<0>(std::move(*a))));
}

asio::awaitable<core::Result<core::Json>> sync_set_mirror_root(core::Call& c) {
  auto a = c.args(core::Opt<std::string>{"root"}, core::Arg<bool>{"moveExisting"});
  if (!a) co_return std::move(a).take_error();
  auto& [root, move] = *a;
  auto run = [&] { return devsync::sync_set_mirror_root(c.app(), state(c), root, move); };
  co_return json_of(co_await core::blocking(std::move(run)));
}

asio::awaitable<core::Result<core::Json>> sync_set_mirrors(core::Call& c) {
  auto a = c.args(core::Arg<std::vector<MirrorCfg>>{"mirrors"}, core::Opt<std::string>{"mirrorRoot"});
  if (!a) co_return std::move(a).take_error();
  auto& [mirrors, root] = *a;
  co_return null_of(co_await devsync::sync_set_mirrors(c.app(), state(c), std::move(mirrors), std::move(root)));
}

asio::awaitable<core::Result<core::Json>> sync_set_roots(core::Call& c) {
  auto a = c.args(core::Arg<std::vector<RootCfg>>{"roots"});
  if (!a) co_return std::move(a).take_error();
  co_return null_of(co_await devsync::sync_set_roots(c.app(), state(c), std::get<0>(std::move(*a))));
}

asio::awaitable<core::Result<core::Json>> sync_register(core::Call& c) {
  auto a = c.args(core::Arg<std::string>{"token"}, core::Arg<std::string>{"api"}, core::Arg<std::string>{"name"},
                  core::Arg<std::string>{"platform"}, core::Opt<std::int64_t>{"replaceDeviceId"},
                  core::Arg<std::vector<RootCfg>>{"roots"}, core::Opt<std::string>{"mirrorRoot"});
  if (!a) co_return std::move(a).take_error();
  auto& [token, api, name, platform, replace, roots, root] = *a;
  RegisterArgs ra{token, api, name, platform, replace, std::move(roots), root};
  co_return co_await devsync::sync_register(c.app(), state(c), std::move(ra));
}

core::Result<core::Json> sync_conflict_done(core::Call& c) {
  auto a = c.args(core::Arg<std::int64_t>{"nodeId"});
  if (!a) return std::move(a).take_error();
  devsync::sync_conflict_done(state(c), std::get<0>(*a));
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

core::Result<core::Json> sync_pause(core::Call& c) {
  auto a = c.args(core::Arg<bool>{"paused"});
  if (!a) return std::move(a).take_error();
  devsync::sync_pause(c.app(), state(c), std::get<0>(*a));
  return core::Json(nullptr);
}

core::Result<core::Json> sync_status(core::Call& c) { return to_json(state(c).status()); }

core::Result<core::Json> sync_stop(core::Call& c) {
  devsync::sync_stop(state(c));
  return core::Json(nullptr);
}

asio::awaitable<core::Result<core::Json>> sync_start(core::Call& c) {
  auto a = c.args(core::Arg<std::string>{"token"}, core::Arg<std::string>{"api"});
  if (!a) co_return std::move(a).take_error();
  auto& [token, api] = *a;
  co_return co_await devsync::sync_start(c.app(), state(c), token, api);
}

core::Result<core::Json> sync_config(core::Call& c) {
  auto& st = state(c);
  init_dir(c.app(), st);
  return masked(st.config());
}

}  // namespace devsync::cmd
