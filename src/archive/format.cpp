#include <glib.h>

#include "archive/archive.h"
#include "core/os_error.h"
#include "platform/host.h"

namespace archive {

namespace {

std::string lower_unicode(const std::string& s) {
  std::string valid = platform::utf8_lossy(s);
  gchar* low = g_utf8_strdown(valid.c_str(), static_cast<gssize>(valid.size()));
  std::string out = low ? low : valid;
  g_free(low);
  return out;
}

}  // namespace

std::string fmt_of(const std::string& path) {
  std::string p = lower_unicode(path);
  if (p.size() >= 7 && p.ends_with(".tar.gz")) return "tar.gz";
  if (p.size() >= 4) {
    if (p.ends_with(".tgz")) return "tar.gz";
    if (p.ends_with(".tar")) return "tar";
  }
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  auto slash = p.rfind('/');
  std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
  if (name == "..") return "";
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return "";
  return name.substr(dot + 1);
}

std::string es(int os_errno) { return core::os_error(os_errno); }

}  // namespace archive
