// The slot map of a cluster as one CLUSTER SLOTS answer gives it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/result.h"
#include "redisdb/resp.h"

namespace redisdb {

constexpr std::size_t kSlots = 16384;

struct NodeAddress {
  std::string host;
  std::uint16_t port = 0;
  std::string text() const;  // "host:port"
};

struct SlotMap {
  std::vector<NodeAddress> masters;  // in the order of their first range
  // Per slot an index into `masters`, -1 when unassigned.
  std::vector<std::int32_t> slots = std::vector<std::int32_t>(kSlots, -1);
};

// Reads a CLUSTER SLOTS answer; a master without a host ("" or "?") is on
// `asked_host`, the node that answered. Each range holds a slot at least, so an
// answer of more ranges than slots is refused.
core::Result<SlotMap> parse_slots(const Reply& r, const std::string& asked_host);

}  // namespace redisdb
