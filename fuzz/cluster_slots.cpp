// A CLUSTER SLOTS answer as any node could send it, read into the slot map:
// every slot left unassigned or naming one of the masters read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "redisdb/resp.h"
#include "redisdb/slots.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  redisdb::Parser p;
  p.feed(std::string_view(reinterpret_cast<const char*>(data), size));
  redisdb::Reply r;
  if (p.next(r) != redisdb::Parser::Status::ok) return 0;
  auto map = redisdb::parse_slots(r, "asked");
  if (!map) return 0;
  if (map->slots.size() != redisdb::kSlots || map->masters.empty()) std::abort();
  for (auto idx : map->slots)
    if (idx < -1 || idx >= std::int32_t(map->masters.size())) std::abort();
  for (const auto& m : map->masters)
    if (m.host.empty() || m.port == 0) std::abort();
  return 0;
}
