// Desktop notifications through the freedesktop notification service on the
// session bus. Asynchronous; every failure (no bus, no server) is ignored.
#pragma once

#include <string>

namespace shell {

// Shows one notification of the application named `app_name` whose identifier
// `app_id` names both its desktop entry (the "desktop-entry" hint) and its
// icon. The body is escaped when the server interprets markup in bodies, so
// texts written by others show as they are. Main thread.
void send_notification(const std::string& app_name, const std::string& app_id, const std::string& title,
                       const std::string& body);

// `body` made safe for a server that reads markup.
std::string escape_markup(const std::string& body);

}  // namespace shell
