// Command routines of this module, routed by the dispatcher.
#pragma once

#include "core/call.h"

namespace devsync::cmd {

asio::awaitable<core::Result<core::Json>> sync_rekey(core::Call& c);
asio::awaitable<core::Result<core::Json>> sync_resume(core::Call& c);
core::Result<core::Json> sync_fingerprint(core::Call& c);
asio::awaitable<core::Result<core::Json>> sync_set_share_mirrors(core::Call& c);
core::Result<core::Json> sync_unlink(core::Call& c);
core::Result<core::Json> sync_local_path(core::Call& c);
asio::awaitable<core::Result<core::Json>> sync_download(core::Call& c);
core::Result<core::Json> sync_open_device_folder(core::Call& c);
core::Result<core::Json> sync_default_mirror_root(core::Call& c);
core::Result<core::Json> sync_apply_mirrors(core::Call& c);
asio::awaitable<core::Result<core::Json>> sync_set_mirror_root(core::Call& c);
asio::awaitable<core::Result<core::Json>> sync_set_mirrors(core::Call& c);
asio::awaitable<core::Result<core::Json>> sync_set_roots(core::Call& c);
asio::awaitable<core::Result<core::Json>> sync_register(core::Call& c);
core::Result<core::Json> sync_conflict_done(core::Call& c);
core::Result<core::Json> sync_conflicts(core::Call& c);
core::Result<core::Json> sync_rescan(core::Call& c);
core::Result<core::Json> sync_pull_now(core::Call& c);
core::Result<core::Json> sync_pause(core::Call& c);
core::Result<core::Json> sync_status(core::Call& c);
core::Result<core::Json> sync_stop(core::Call& c);
asio::awaitable<core::Result<core::Json>> sync_start(core::Call& c);
core::Result<core::Json> sync_config(core::Call& c);

}  // namespace devsync::cmd
