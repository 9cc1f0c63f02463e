// The perfect-hash index of an asset table: hash and displace. Buckets, largest
// first, each get the first seed that sends all their keys to free slots of a
// table of exactly keys.size() slots. Shared by the build-time generator and the
// test build's folder-backed table, so both match what find_asset() looks up.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

#include "context/asset_hash.h"

namespace context {

// disp: one seed per bucket; slot_of[i]: the slot of keys[i]. False when some
// bucket finds no seed (try again with more buckets).
inline bool build_asset_index(const std::vector<std::string_view>& keys, std::size_t buckets,
                              std::vector<std::uint32_t>& disp, std::vector<int>& slot_of) {
  const std::size_t n = keys.size();
  std::vector<std::vector<int>> members(buckets);
  for (std::size_t i = 0; i < n; ++i) members[asset_hash(keys[i], 0) % buckets].push_back(int(i));
  std::vector<std::size_t> order(buckets);
  for (std::size_t b = 0; b < buckets; ++b) order[b] = b;
  std::stable_sort(order.begin(), order.end(), [&](auto a, auto b) { return members[a].size() > members[b].size(); });
  disp.assign(buckets, 0);
  slot_of.assign(n, -1);
  std::vector<bool> used(n, false);
  for (std::size_t b : order) {
    if (members[b].empty()) continue;
    bool placed = false;
    for (std::uint32_t seed = 1; seed < (1u << 22) && !placed; ++seed) {
      std::vector<std::size_t> slots;
      bool ok = true;
      for (int i : members[b]) {
        std::size_t s = asset_hash(keys[i], seed) % n;
        if (used[s] || std::find(slots.begin(), slots.end(), s) != slots.end()) {
          ok = false;
          break;
        }
        slots.push_back(s);
      }
      if (!ok) continue;
      for (std::size_t k = 0; k < slots.size(); ++k) {
        used[slots[k]] = true;
        slot_of[members[b][k]] = int(slots[k]);
      }
      disp[b] = seed;
      placed = true;
    }
    if (!placed) return false;
  }
  return true;
}

// The index for these keys with the fewest buckets that work, starting at one per
// four keys.
inline void build_asset_index(const std::vector<std::string_view>& keys, std::vector<std::uint32_t>& disp,
                              std::vector<int>& slot_of) {
  std::size_t buckets = std::max<std::size_t>(1, keys.size() / 4);
  while (!build_asset_index(keys, buckets, disp, slot_of)) ++buckets;
}

}  // namespace context
