// Gitignore rules and paths from one input: the lines before the first NUL are
// rules, what follows are paths (one per line) matched as files and folders.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "sync/ignore.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::size_t split = in.find('\0');
  std::string_view rules = in.substr(0, split);
  std::string_view paths = split == std::string_view::npos ? std::string_view() : in.substr(split + 1);
  devsync::IgnoreRules r;
  for (std::size_t start = 0; start <= rules.size();) {
    std::size_t end = rules.find('\n', start);
    if (end == std::string_view::npos) end = rules.size();
    r.add_line(rules.substr(start, end - start));
    start = end + 1;
  }
  for (std::size_t start = 0; start <= paths.size();) {
    std::size_t end = paths.find('\n', start);
    if (end == std::string_view::npos) end = paths.size();
    std::string_view p = paths.substr(start, end - start);
    r.ignored(p, false);
    r.ignored(p, true);
    devsync::always_skipped(p);
    start = end + 1;
  }
  return 0;
}
