/*
 * Passes the page's exit and restart requests on to the application; an exit that names no code
 * ends with 0.
 */
#include "shell/plugin_rows.h"
#include "shell/plugin_run.h"
#include "shell/plugins/plugins.h"

namespace shell {

namespace cmd {

Result<void> process_exit(Call& c, std::optional<int> code) {
  app_of(c).exit(code.value_or(0));
  return {};
}

Result<void> process_restart(Call& c) {
  app_of(c).restart();
  return {};
}

}  // namespace cmd

std::unique_ptr<Plugin> process_plugin() { return std::make_unique<RowPlugin<ProcessRows>>(); }

}  // namespace shell
