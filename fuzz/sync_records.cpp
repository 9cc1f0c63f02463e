// The sync service's answers and the stored configuration as the engine reads
// them: the change feed, a commit's answer, the configuration file and the
// roots and mirrors lists. The first byte picks the reader.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/json_read.h"
#include "sync/sync.h"
#include "sync/wire.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 6) {
    case 0: (void)devsync::parse_changes_resp(text); break;
    case 1: (void)devsync::parse_commit_resp(text); break;
    case 2: (void)devsync::parse_sync_config(text); break;
    case 3: (void)devsync::parse_root_list(text); break;
    case 4: (void)devsync::parse_mirror_list(text); break;
    default: (void)core::parse_strict(text); break;
  }
  return 0;
}
