#include "sysdeps/commands.h"

namespace sysdeps::cmd {

// The desktop build reports nothing missing, so the interface never offers an install.
core::Result<core::Json> sysdeps_check(core::Call&) {
  core::Json r;
  r["ok"] = true;
  r["missing"] = core::Json::array();
  r["distro"] = "macos";  // the fixed report the interface expects of the desktop build
  r["install_cmd"] = nullptr;
  r["can_install"] = false;
  return r;
}

asio::awaitable<core::Result<core::Json>> sysdeps_install(core::Call&) {
  co_return core::fail("Bu platformda gerekmiyor");
}

}  // namespace sysdeps::cmd
