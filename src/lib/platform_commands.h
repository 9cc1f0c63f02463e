// The platform commands of the shell itself.
#pragma once

#include "core/call.h"

namespace app::cmd {

// From here on each routine takes the call first, even where its body leaves it unused, and then
// its own arguments.
core::Result<void> app_show(core::Call& c);
core::Result<void> app_quit(core::Call& c);
core::Result<std::string> app_platform(core::Call& c);
core::Result<std::string> app_hostname(core::Call& c);
// `msg` is written unescaped, so a newline inside it splits the output into several lines.
core::Result<void> dbg_log(core::Call& c, std::string msg);
core::Result<void> android_move_to_back(core::Call& c);
core::Result<std::string> android_manufacturer(core::Call& c);
core::Result<void> android_open_app_settings(core::Call& c);
// Requests nothing; android_notif_granted answers true whether or not this ran.
core::Result<void> android_notif_request(core::Call& c);
core::Result<bool> android_notif_granted(core::Call& c);
core::Result<bool> android_battery_status(core::Call& c);
core::Result<void> android_battery_exempt(core::Call& c);
core::Result<void> android_bg_service(core::Call& c, bool enable);
core::Result<void> android_storage_request(core::Call& c);
core::Result<bool> android_storage_granted(core::Call& c);
core::Result<void> app_restart(core::Call& c);

}  // namespace app::cmd
