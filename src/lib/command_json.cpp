// The command table as JSON for the interface's type generator. Built into the
// dispatcher and, alone, into the generator (which links no module).
#include "lib/command_table.h"

namespace lib {

core::Json table_json(std::span<const CommandEntry> table) {
  core::Json out = core::Json::array();
  for (const CommandEntry& e : table) {
    core::Json args = core::Json::array();
    for (const ArgSpec& a : e.args) args.push_back({{"name", a.key}, {"type", a.type()}, {"optional", a.optional}});
    out.push_back({{"name", e.name},
                   {"mode", e.mode == Mode::sync ? "sync" : "async"},
                   {"in_order", e.in_order},
                   {"args", std::move(args)},
                   {"result", e.result()}});
  }
  return out;
}

}  // namespace lib
