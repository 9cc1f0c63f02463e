// A clipboard's file list (text/uri-list or x-special/gnome-copied-files) as
// another program put it there: the paths taken from it are local, absolute
// and free of NUL bytes, whatever the lines, hosts and escapes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/clipboard.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view list(reinterpret_cast<const char*>(data), size);
  for (const auto& p : platform::clipboard::paths_from_uri_list(list))
    if (p.empty() || p.front() != '/' || p.find('\0') != std::string_view::npos) std::abort();
  return 0;
}
