/*
 * Connects the dispatcher's commands to the sync module: a routine takes its arguments from the
 * call, fetches the shared SyncState, runs the module's function and wraps the outcome as the
 * command's result. Quick work is done directly, functions that are coroutines themselves are
 * awaited, and the synchronous share mirror, download and mirror root functions go through
 * core::blocking. Configurations, statuses and conflicts leave as JSON tagged with their type.
 * Nothing is kept here between calls; what the commands share lives in the SyncState.
 */
#include "sync/commands.h"

#include "core/runtime.h"
#include "sync/control.h"
#include "sync/download.h"
#include "sync/mirrors.h"
#include "sync/register.h"
#include "sync/sync.h"

namespace devsync::cmd {

namespace {

// The SyncState must be registered before a command runs, as the pointer is dereferenced directly.
SyncState& state(core::Call& c) { return *c.state<SyncState>(); }

}  // namespace

asio::awaitable<core::Result<core::As<SyncConfig>>> sync_rekey(core::Call& c, std::string token, std::string api,
                                                               std::int64_t id) {
  // The `devsync::` prefix names the module's function, not this command of the same name; the
  // other wrappers use it for the same reason.
  co_return core::as<SyncConfig>(co_await devsync::sync_rekey(c.app(), state(c), token, api, id));
}

asio::awaitable<core::Result<core::As<core::Json>>> sync_resume(core::Call& c, std::string token, std::string api) {
  co_return core::as<core::Json>(co_await devsync::sync_resume(c.app(), state(c), token, api));
}

core::Result<std::string> sync_fingerprint(core::Call&) { return fingerprint(); }

asio::awaitable<core::Result<void>> sync_set_share_mirrors(core::Call& c, std::vector<ShareMirrorCfg> mirrors) {
  // Captures by reference, which holds because the parameters live in the coroutine's frame until
  // the co_await below is over. The list is moved out, so `run` can do its work only once.
  auto run = [&] { return devsync::sync_set_share_mirrors(c.app(), state(c), std::move(mirrors)); };
  co_return co_await core::blocking(std::move(run));
}

// Answers success as soon as the call returns; there is no error to pass on.
core::Result<void> sync_unlink(core::Call& c) {
  devsync::sync_unlink(c.app(), state(c));
  return {};
}

core::Result<std::optional<std::string>> sync_local_path(core::Call& c, std::int64_t id, std::string path) {
  return devsync::sync_local_path(c.app(), state(c), id, path);
}

asio::awaitable<core::Result<std::string>> sync_download(core::Call& c, std::int64_t id, std::string path,
                                                         std::int64_t version, std::string hash) {
  auto run = [&] { return download_file(c.app(), state(c), id, path, version, hash); };
  co_return co_await core::blocking(std::move(run));
}

core::Result<std::string> sync_open_device_folder(core::Call& c, std::int64_t id) {
  return devsync::sync_open_device_folder(c.app(), state(c), id);
}

core::Result<std::string> sync_default_mirror_root(core::Call&) { return default_mirror_root(); }

core::Result<bool> sync_apply_mirrors(core::Call& c, std::vector<MirrorCfg> mirrors) {
  // init_dir comes before the mirrors are applied, as it comes before the configuration is read in
  // sync_config.
  init_dir(c.app(), state(c));
  return apply_mirrors_local(state(c), std::move(mirrors));
}

asio::awaitable<core::Result<std::string>> sync_set_mirror_root(core::Call& c, std::optional<std::string> root,
                                                                bool move) {
  auto run = [&] { return devsync::sync_set_mirror_root(c.app(), state(c), root, move); };
  co_return co_await core::blocking(std::move(run));
}

asio::awaitable<core::Result<void>> sync_set_mirrors(core::Call& c, std::vector<MirrorCfg> mirrors,
                                                     std::optional<std::string> root) {
  co_return co_await devsync::sync_set_mirrors(c.app(), state(c), std::move(mirrors), std::move(root));
}

asio::awaitable<core::Result<void>> sync_set_roots(core::Call& c, std::vector<RootCfg> roots) {
  co_return co_await devsync::sync_set_roots(c.app(), state(c), std::move(roots));
}

asio::awaitable<core::Result<core::As<SyncConfig>>> sync_register(core::Call& c, std::string token, std::string api,
                                                                  std::string name, std::string platform,
                                                                  std::optional<std::int64_t> replace,
                                                                  std::vector<RootCfg> roots,
                                                                  std::optional<std::string> root) {
  // Filled by position: four strings stand in a row, so swapping two of them would still compile.
  RegisterArgs ra{token, api, name, platform, replace, std::move(roots), root};
  co_return core::as<SyncConfig>(co_await devsync::sync_register(c.app(), state(c), std::move(ra)));
}

core::Result<void> sync_conflict_done(core::Call& c, std::int64_t node_id) {
  devsync::sync_conflict_done(state(c), node_id);
  return {};
}

core::Result<core::As<std::vector<ConflictInfo>>> sync_conflicts(core::Call& c) {
  // Starts as an array, so that no conflicts give [] rather than null.
  core::Json list = core::Json::array();
  for (const auto& x : devsync::sync_conflicts(state(c))) list.push_back(to_json(x));
  return core::As<std::vector<ConflictInfo>>(std::move(list));
}

core::Result<void> sync_rescan(core::Call& c) {
  queue_roots(state(c), std::chrono::seconds(10));
  return {};
}

core::Result<void> sync_pull_now(core::Call& c) {
  auto& st = state(c);
  // The flag is set before the wake-up, so that whoever wakes finds it set; the other order could
  // let it look too early and sleep again.
  st.pull_now.store(true);
  st.wake.notify();
  return {};
}

core::Result<void> sync_pause(core::Call& c, bool paused) {
  devsync::sync_pause(c.app(), state(c), paused);
  return {};
}

core::Result<core::As<Status>> sync_status(core::Call& c) { return core::As<Status>(to_json(state(c).status())); }

core::Result<void> sync_stop(core::Call& c) {
  devsync::sync_stop(state(c));
  return {};
}

asio::awaitable<core::Result<core::As<Status>>> sync_start(core::Call& c, std::string token, std::string api) {
  co_return core::as<Status>(co_await devsync::sync_start(c.app(), state(c), token, api));
}

core::Result<core::As<SyncConfig>> sync_config(core::Call& c) {
  // One reference serves both steps, and only the masked configuration goes into the answer.
  auto& st = state(c);
  init_dir(c.app(), st);
  return core::As<SyncConfig>(masked(st.config()));
}

}  // namespace devsync::cmd
