#include "shell/plugins/plugin_base.h"
#include "shell/plugins/plugins.h"

namespace shell {

namespace {

class ProcessPlugin : public CommandPlugin {
 public:
  ProcessPlugin() : CommandPlugin("process") {
    on("exit", [](Application& app, core::Call& c) -> core::Result<core::Json> {
      SHELL_TRY(auto code, c.opt<int>("code"));
      app.exit(code.value_or(0));
      return core::Json(nullptr);
    });
    on("restart", [](Application& app, core::Call&) -> core::Result<core::Json> {
      app.restart();
      return core::Json(nullptr);
    });
  }
};

}  // namespace

std::unique_ptr<Plugin> process_plugin() { return std::make_unique<ProcessPlugin>(); }

}  // namespace shell
