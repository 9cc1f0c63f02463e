/*
 * Serves the shell's own commands. Those that show, quit or restart go through the call's
 * application, two answer with text about the machine, and one copies a page's message to stderr.
 * The android ones touch nothing and answer at once with a fixed success, true or empty value.
 */
#include "lib/platform_commands.h"

#include <fmt/format.h>

#include <cstdio>

#include "platform/host.h"

namespace app::cmd {

core::Result<void> app_show(core::Call& c) {
  c.app().show_main();
  return {};
}

// Ends at once, without the question that the tray's quit first puts to the page.
core::Result<void> app_quit(core::Call& c) {
  c.app().exit(0);
  return {};
}

// Both parts are literals, so the answer is "linux-x86_64" on any machine.
core::Result<std::string> app_platform(core::Call&) { return fmt::format("{}-{}", "linux", "x86_64"); }

core::Result<std::string> app_hostname(core::Call&) { return platform::host_name(); }

core::Result<void> dbg_log(core::Call&, std::string msg) {
  // One write under stdio's stream lock keeps the line whole; a failed write is dropped.
  std::string line = fmt::format("[quorin-js] {}\n", msg);
  // The stream lock is recursive, so fwrite and fflush can take it again while it is held here.
  flockfile(stderr);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  funlockfile(stderr);
  return {};
}

core::Result<void> android_move_to_back(core::Call&) { return {}; }
core::Result<std::string> android_manufacturer(core::Call&) { return std::string(); }
core::Result<void> android_open_app_settings(core::Call&) { return {}; }
core::Result<void> android_notif_request(core::Call&) { return {}; }
core::Result<bool> android_notif_granted(core::Call&) { return true; }
core::Result<bool> android_battery_status(core::Call&) { return true; }
core::Result<void> android_battery_exempt(core::Call&) { return {}; }

// The flag is ignored: on and off give the same success.
core::Result<void> android_bg_service(core::Call&, bool) { return {}; }

core::Result<void> android_storage_request(core::Call&) { return {}; }
core::Result<bool> android_storage_granted(core::Call&) { return true; }

core::Result<void> app_restart(core::Call& c) {
  c.app().restart();
  return {};  // not reached: the process is replaced
}

}  // namespace app::cmd
