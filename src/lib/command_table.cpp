// The command table: the rows' entries and the lookup by name.
#include "lib/command_table.h"

#include <algorithm>
#include <vector>

#include "lib/command_rows.h"

namespace lib {

namespace {

constexpr auto kTable = table_entries<CommandRows, true>();

constexpr auto name_size = [](const CommandEntry& e) { return e.name.size(); };
constexpr std::size_t kMinLen = std::ranges::min(kTable, {}, name_size).name.size();
constexpr std::size_t kMaxLen = std::ranges::max(kTable, {}, name_size).name.size();

struct ByLength {
  std::array<std::vector<const CommandEntry*>, kMaxLen + 1> lists;
  ByLength() {
    for (const auto& e : kTable) lists[e.name.size()].push_back(&e);
  }
};

const ByLength& by_length() {
  static const ByLength table;
  return table;
}

}  // namespace

const std::span<const CommandEntry> kCommands = kTable;

const CommandEntry* find_command(std::string_view name) {
  if (name.size() < kMinLen || name.size() > kMaxLen) return nullptr;
  for (const CommandEntry* e : by_length().lists[name.size()])
    if (e->name == name) return e;
  return nullptr;
}

}  // namespace lib
