// Desktop notifications through the freedesktop notification service. The
// desktop asks no permission of its own, so every query answers "granted".
#include <gio/gio.h>

#include "shell/notifications.h"
#include "shell/plugin_rows.h"
#include "shell/plugin_run.h"
#include "shell/plugins/plugins.h"

namespace shell {

namespace {

// An absent title counts as an empty one and is refused before anything is sent; an absent body
// goes out as an empty string.
core::Result<void> send(Application& app, const NotificationOptions& options) {
  std::string title = options.title.value_or("");
  if (title.empty()) return core::fail("invalid notification: the title is missing");
  // The product name and identifier are read from the application's configuration, not from the
  // options of the call.
  const context::Config& cfg = app.context().config;
  send_notification(cfg.product_name, cfg.identifier, title, options.body.value_or(""));
  return {};
}

}  // namespace

namespace cmd {

Result<bool> notification_granted(Call&) { return true; }
Result<std::string> notification_granted_text(Call&) { return std::string("granted"); }
Result<void> notification_notify(Call& c, NotificationOptions options) { return send(app_of(c), options); }
Result<void> notification_batch(Call& c, std::vector<NotificationOptions> notifications) {
  // Sent in order up to the first failure: when the second of three has no title, the first has
  // already gone out and the third is not tried.
  for (const auto& options : notifications) QTRY(send(app_of(c), options));
  return {};
}
Result<std::vector<core::Json>> notification_none_listed(Call&) { return std::vector<core::Json>{}; }
Result<void> notification_nothing(Call&) { return {}; }

}  // namespace cmd

std::unique_ptr<Plugin> notification_plugin() { return std::make_unique<RowPlugin<NotificationRows>>(); }

}  // namespace shell
