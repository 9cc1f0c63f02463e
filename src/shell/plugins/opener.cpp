// Opens with the system's default application (GIO; never through a shell),
// within the opener's URL and path scopes.
#include "shell/permissions.h"
#include "shell/plugin_rows.h"
#include "shell/plugin_run.h"
#include "shell/plugins/plugins.h"

namespace shell {

namespace {

// Naming a program to open with would let the page start any executable.
core::Result<void> no_program(const std::optional<std::string>& with) {
  if (with && !with->empty()) return core::fail("opening with a named program is not supported");
  return {};
}

}  // namespace

namespace cmd {

Result<void> opener_open_url(Call& c, std::string url, std::optional<std::string> with) {
  Application& app = app_of(c);
  QTRY(no_program(with));
  QTRY(app.permissions().check_url("plugin:opener|open_url", url));
  return app.open(url);
}

Result<void> opener_open_path(Call& c, std::string path, std::optional<std::string> with) {
  Application& app = app_of(c);
  QTRY(no_program(with));
  SHELL_TRY(auto resolved, app.permissions().check_path("plugin:opener|open_path", path));
  return app.open(resolved.string());
}

}  // namespace cmd

std::unique_ptr<Plugin> opener_plugin() { return std::make_unique<RowPlugin<OpenerRows>>(); }

}  // namespace shell
