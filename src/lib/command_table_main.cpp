// Writes the command table and the shell's plug-in commands as JSON to the file
// named by its one argument; the build turns it into the interface's command
// types. Built from the rows' descriptions alone: no routine is linked.
#include <cstdio>
#include <fstream>

#include "lib/command_rows.h"
#include "shell/plugin_rows.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.json\n", argv[0]);
    return 2;
  }
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  static constexpr auto kRows = lib::table_entries<lib::CommandRows, false>();
  static constexpr auto kPlugins = shell::PluginCommandRows::descriptions();
  core::Json table = lib::table_json(kRows);
  for (auto& e : shell::plugin_table_json(kPlugins)) table.push_back(std::move(e));
  out << table.dump(2) << '\n';
  out.close();
  if (!out) {
    std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[1]);
    return 1;
  }
  return 0;
}
