#include <gio/gio.h>

#include "shell/notifications.h"
#include "shell/plugins/plugin_base.h"
#include "shell/plugins/plugins.h"

namespace shell {

namespace {

// Desktop notifications through the freedesktop notification service. The
// desktop asks no permission of its own, so every query answers "granted".
class NotificationPlugin : public CommandPlugin {
 public:
  NotificationPlugin() : CommandPlugin("notification") {
    auto granted_text = [](Application&, core::Call&) -> core::Result<core::Json> { return "granted"; };
    on("is_permission_granted", [](Application&, core::Call&) -> core::Result<core::Json> { return true; });
    on("request_permission", granted_text);
    on("permission_state", granted_text);
    on("check_permissions", granted_text);
    on("notify", [](Application& app, core::Call& c) -> core::Result<core::Json> {
      SHELL_TRY(core::Json options, c.arg<core::Json>("options"));
      QTRY(send(app, options));
      return core::Json(nullptr);
    });
    on("show", [](Application& app, core::Call& c) -> core::Result<core::Json> {
      SHELL_TRY(core::Json options, c.arg<core::Json>("options"));
      QTRY(send(app, options));
      return core::Json(nullptr);
    });
    on("batch", [](Application& app, core::Call& c) -> core::Result<core::Json> {
      SHELL_TRY(std::vector<core::Json> list, c.arg<std::vector<core::Json>>("notifications"));
      for (const auto& options : list) QTRY(send(app, options));
      return core::Json(nullptr);
    });
    auto empty_list = [](Application&, core::Call&) -> core::Result<core::Json> { return core::Json::array(); };
    on("get_active", empty_list);
    on("get_pending", empty_list);
    on("list_channels", empty_list);
    auto nothing = [](Application&, core::Call&) -> core::Result<core::Json> { return core::Json(nullptr); };
    for (const char* n :
         {"cancel", "create_channel", "delete_channel", "register_action_types", "register_listener", "remove_active"})
      on(n, nothing);
  }

 private:
  static core::Result<void> send(Application& app, const core::Json& options) {
    if (!options.is_object()) return core::fail("invalid notification: expected an object with a title");
    auto text = [&](const char* k) {
      auto it = options.find(k);
      return it != options.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    std::string title = text("title");
    if (title.empty()) return core::fail("invalid notification: the title is missing");
    const context::Config& cfg = app.context().config;
    send_notification(cfg.product_name, cfg.identifier, title, text("body"));
    return {};
  }
};

}  // namespace

std::unique_ptr<Plugin> notification_plugin() { return std::make_unique<NotificationPlugin>(); }

}  // namespace shell
