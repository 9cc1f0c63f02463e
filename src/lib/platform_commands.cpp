#include "lib/platform_commands.h"

#include <fmt/format.h>

#include <cstdio>

#include "platform/host.h"

namespace app::cmd {

namespace {
core::Result<core::Json> null() { return core::Json(nullptr); }
}  // namespace

core::Result<core::Json> app_show(core::Call& c) {
  c.app().show_main();
  return null();
}

core::Result<core::Json> app_quit(core::Call& c) {
  c.app().exit(0);
  return null();
}

core::Result<core::Json> app_platform(core::Call&) { return core::Json(fmt::format("{}-{}", "linux", "x86_64")); }

core::Result<core::Json> app_hostname(core::Call&) { return core::Json(platform::host_name()); }

core::Result<core::Json> dbg_log(core::Call&, std::string msg) {
  // One write under stdio's stream lock keeps the line whole; a failed write is dropped.
  std::string line = fmt::format("[quorin-js] {}\n", msg);
  flockfile(stderr);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  funlockfile(stderr);
  return null();
}

core::Result<core::Json> android_move_to_back(core::Call&) { return null(); }
core::Result<core::Json> android_manufacturer(core::Call&) { return core::Json(""); }
core::Result<core::Json> android_open_app_settings(core::Call&) { return null(); }
core::Result<core::Json> android_notif_request(core::Call&) { return null(); }
core::Result<core::Json> android_notif_granted(core::Call&) { return core::Json(true); }
core::Result<core::Json> android_battery_status(core::Call&) { return core::Json(true); }
core::Result<core::Json> android_battery_exempt(core::Call&) { return null(); }

core::Result<core::Json> android_bg_service(core::Call&, bool) { return null(); }

core::Result<core::Json> android_storage_request(core::Call&) { return null(); }
core::Result<core::Json> android_storage_granted(core::Call&) { return core::Json(true); }

core::Result<core::Json> app_restart(core::Call& c) {
  c.app().restart();
  return null();  // not reached: the process is replaced
}

}  // namespace app::cmd
