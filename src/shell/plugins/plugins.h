// The application's plug-ins after the single-instance guard, in registration
// order: updater, deep-link, notification, process, http, store, opener,
// dialog, fs. Each answers "plugin:NAME|COMMAND" once the permission table has
// admitted the call; scoped commands check their URL or path themselves.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "shell/shell.h"

namespace shell {

// The deep-link plug-in also receives the arguments of later launches.
class DeepLinks : public Plugin {
 public:
  // Offers the arguments of a second launch: its links of the configured
  // schemes become the current ones and reach the page as "deep-link://new-url".
  virtual void hand_over(Application& app, const std::vector<std::string>& args) = 0;
};

std::unique_ptr<Plugin> updater_plugin();
std::unique_ptr<DeepLinks> deep_link_plugin();
std::unique_ptr<Plugin> notification_plugin();
std::unique_ptr<Plugin> process_plugin();
std::unique_ptr<Plugin> http_plugin();
std::unique_ptr<Plugin> store_plugin();
std::unique_ptr<Plugin> opener_plugin();
std::unique_ptr<Plugin> dialog_plugin();
std::unique_ptr<Plugin> fs_plugin();

}  // namespace shell
