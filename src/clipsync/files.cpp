#include "clipsync/files.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "clipsync/clipsync.h"
#include "platform/host.h"

namespace clipsync {

std::string file_name(const std::string& path) {
  auto slash = path.find_last_of('/');
  return platform::utf8_lossy(slash == std::string::npos ? path : path.substr(slash + 1));
}

std::uint64_t file_size(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

core::Result<std::string> read_limited(const std::string& path, std::uint64_t limit) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return core::fail("{} (os error {})", std::strerror(errno), errno);
  std::string out;
  char buf[1 << 16];
  while (f.read(buf, sizeof buf) || f.gcount() > 0) {
    out.append(buf, static_cast<std::size_t>(f.gcount()));
    if (out.size() > limit) return core::fail("{} > sınır {} MB", size_text(out.size()), limit / kMiB);
  }
  if (f.bad()) return core::fail("{} (os error {})", std::strerror(errno), errno);
  return out;
}

}  // namespace clipsync
