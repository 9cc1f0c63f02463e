/*
 * Works out an archive's format from its path and maps the format name to the functions that
 * handle it. fmt_of() yields a name, and format_named() finds that name's row in one constant
 * table. A name without a row gives null, which callers have to check.
 */
#include <glib.h>

#include "archive/archive.h"
#include "archive/formats.h"
#include "archive/rar.h"
#include "core/os_error.h"
#include "platform/host.h"

namespace archive {

namespace {

std::string lower_unicode(const std::string& s) {
  // g_utf8_strdown() needs valid UTF-8, and a path may hold any bytes.
  std::string valid = platform::utf8_lossy(s);
  gchar* low = g_utf8_strdown(valid.c_str(), static_cast<gssize>(valid.size()));
  std::string out = low ? low : valid;
  g_free(low);
  return out;
}

}  // namespace

namespace {

constexpr std::string_view kTarGz[] = {".tar.gz", ".tgz"};
constexpr std::string_view kTar[] = {".tar"};

// Rows without suffixes are reached through the path's last extension, which must equal the row's
// name.
constexpr Format kFormats[] = {
    {"tar.gz", kTarGz, by_format::list_tar_gz, by_format::extract_tar_gz, by_format::create_tar_gz},
    {"tar", kTar, by_format::list_tar, by_format::extract_tar, nullptr},
    {"zip", {}, by_format::list_zip, by_format::extract_zip, by_format::create_zip},
    {"7z", {}, by_format::list_7z, by_format::extract_7z, nullptr},
    {"rar", {}, rar::list, rar::extract, nullptr},
};

}  // namespace

const Format* format_named(std::string_view name) {
  for (const auto& f : kFormats)
    if (f.name == name) return &f;
  return nullptr;
}

std::string fmt_of(const std::string& path) {
  std::string p = lower_unicode(path);
  for (const auto& f : kFormats)
    for (auto suffix : f.suffixes)
      if (p.ends_with(suffix)) return std::string(f.name);
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  auto slash = p.rfind('/');
  std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
  if (name == "..") return "";
  auto dot = name.rfind('.');
  // A leading dot marks a hidden file: "/a/.zip" gives "", "/a/b.ZIP" gives "zip".
  if (dot == std::string::npos || dot == 0) return "";
  return name.substr(dot + 1);
}

std::string es(int os_errno) { return core::os_error(os_errno); }

}  // namespace archive
