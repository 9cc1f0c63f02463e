// The platform commands of the shell itself.
#pragma once

#include "core/call.h"

namespace app::cmd {

core::Result<core::Json> app_show(core::Call& c);
core::Result<core::Json> app_quit(core::Call& c);
core::Result<core::Json> app_platform(core::Call& c);
core::Result<core::Json> app_hostname(core::Call& c);
core::Result<core::Json> dbg_log(core::Call& c, std::string msg);
core::Result<core::Json> android_move_to_back(core::Call& c);
core::Result<core::Json> android_manufacturer(core::Call& c);
core::Result<core::Json> android_open_app_settings(core::Call& c);
core::Result<core::Json> android_notif_request(core::Call& c);
core::Result<core::Json> android_notif_granted(core::Call& c);
core::Result<core::Json> android_battery_status(core::Call& c);
core::Result<core::Json> android_battery_exempt(core::Call& c);
core::Result<core::Json> android_bg_service(core::Call& c, bool enable);
core::Result<core::Json> android_storage_request(core::Call& c);
core::Result<core::Json> android_storage_granted(core::Call& c);
core::Result<core::Json> app_restart(core::Call& c);

}  // namespace app::cmd
