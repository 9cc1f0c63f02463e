/*
 * Turns a CLUSTER SLOTS reply into a table that leads from a slot number to its master. Each entry
 * is checked in full before its fields are used, and one bad entry refuses the whole answer.
 * Masters are told apart by their "host:port" text, so one that owns several ranges is stored
 * once.
 */
#include "redisdb/slots.h"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>

namespace redisdb {

std::string NodeAddress::text() const { return fmt::format("{}:{}", host, port); }

core::Result<SlotMap> parse_slots(const Reply& r, const std::string& asked_host) {
  constexpr const char* kUnexpected = "unexpected reply to CLUSTER SLOTS";
  if (r.kind != Reply::Kind::array) return core::fail(core::Code::corrupt, kUnexpected);
  if (r.elems.size() > kSlots)
    return core::fail(core::Code::corrupt, "{}: {} slot ranges for {} slots", kUnexpected, r.elems.size(), kSlots);
  SlotMap map;
  std::unordered_map<std::string, std::int32_t> index;
  for (const auto& e : r.elems) {
    if (e.kind != Reply::Kind::array || e.elems.size() < 3 || e.elems[0].kind != Reply::Kind::integer ||
        e.elems[1].kind != Reply::Kind::integer || e.elems[2].kind != Reply::Kind::array ||
        e.elems[2].elems.size() < 2 || e.elems[2].elems[1].kind != Reply::Kind::integer)
      return core::fail(core::Code::corrupt, kUnexpected);
    const Reply& host = e.elems[2].elems[0];
    std::int64_t from = e.elems[0].integer, to = e.elems[1].integer, port = e.elems[2].elems[1].integer;
    if (from < 0 || to < from || to >= std::int64_t(kSlots) || port <= 0 || port > 65535)
      return core::fail(core::Code::corrupt, kUnexpected);
    NodeAddress a;
    if (host.kind == Reply::Kind::bulk || host.kind == Reply::Kind::simple) a.host = host.str;
    // A host that is nil or of another kind left `a.host` empty and falls back here too.
    if (a.host.empty() || a.host == "?") a.host = asked_host;
    a.port = std::uint16_t(port);
    // The index is the place the address takes if it is new, so the push must follow directly.
    auto [it, fresh] = index.try_emplace(a.text(), std::int32_t(map.masters.size()));
    if (fresh) map.masters.push_back(std::move(a));
    // Both ends belong to the range: 0 to 5460 fills 5461 slots. Where ranges overlap, the later
    // one wins.
    std::fill(map.slots.begin() + from, map.slots.begin() + to + 1, it->second);
  }
  if (map.masters.empty()) return core::fail("the cluster has no slots assigned");
  return map;
}

}  // namespace redisdb
