#include "shell/permissions.h"
#include "shell/plugins/plugin_base.h"
#include "shell/plugins/plugins.h"

namespace shell {

namespace {

// Opens with the system's default application (GIO; never through a shell),
// within the opener's URL and path scopes.
class OpenerPlugin : public CommandPlugin {
 public:
  OpenerPlugin() : CommandPlugin("opener") {
    on("open_url", [this](Application& app, core::Call& c) -> core::Result<core::Json> {
      SHELL_TRY(auto a, c.args(core::Arg<std::string>{"url"}, core::Opt<std::string>{"with"}));
      QTRY(no_program(std::get<1>(a)));
      QTRY(app.permissions().check_url(key("open_url"), std::get<0>(a)));
      QTRY(app.open(std::get<0>(a)));
      return core::Json(nullptr);
    });
    on("open_path", [this](Application& app, core::Call& c) -> core::Result<core::Json> {
      SHELL_TRY(auto a, c.args(core::Arg<std::string>{"path"}, core::Opt<std::string>{"with"}));
      QTRY(no_program(std::get<1>(a)));
      SHELL_TRY(auto resolved, app.permissions().check_path(key("open_path"), std::get<0>(a)));
      QTRY(app.open(resolved.string()));
      return core::Json(nullptr);
    });
  }

 private:
  // Naming a program to open with would let the page start any executable.
  static core::Result<void> no_program(const std::optional<std::string>& with) {
    if (with && !with->empty()) return core::fail("opening with a named program is not supported");
    return {};
  }
};

}  // namespace

std::unique_ptr<Plugin> opener_plugin() { return std::make_unique<OpenerPlugin>(); }

}  // namespace shell
