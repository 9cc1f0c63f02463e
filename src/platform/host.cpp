/*
 * Reads the machine's name and identifier from the system, repairing the name's encoding on the
 * way.
 */
#include "platform/host.h"

#include <limits.h>
#include <unistd.h>

#include <fstream>

#include "platform/utf8.h"

namespace platform {

std::string utf8_lossy(std::string_view s) { return utf8::lossy(s, utf8::Replace::pair); }

std::string host_name() {
  char buf[HOST_NAME_MAX + 1] = {0};
  // The last byte is held back, so the zeroed buffer stays terminated.
  if (gethostname(buf, sizeof buf - 1) != 0) return "";
  return utf8_lossy(buf);
}

std::optional<std::string> machine_id() {
  for (const char* p : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    std::ifstream f(p);
    std::string id;
    if (f && std::getline(f, id)) {
      while (!id.empty() && (id.back() == ' ' || id.back() == '\r' || id.back() == '\n')) id.pop_back();
      // An empty first line counts as missing, and the next path is tried.
      if (!id.empty()) return id;
    }
  }
  return std::nullopt;
}

}  // namespace platform
