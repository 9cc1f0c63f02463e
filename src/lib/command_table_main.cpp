// Writes the command table and the shell's plug-in commands as JSON to the file
// named by its first argument, and the failure codes a command answers with to
// the second; the build turns them into the interface's command types. Built
// from the rows' descriptions alone: no routine is linked.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string_view>

#include "core/result.h"
#include "lib/command_rows.h"
#include "shell/plugin_rows.h"

namespace {

// Every code's name, in the enum's order: its enumerators are numbered from 0
// without gaps, and code_name answers "other" past the last.
core::Json code_names() {
  core::Json names = core::Json::array({core::code_name(core::Code::other)});
  for (std::uint8_t i = 1; std::string_view(core::code_name(static_cast<core::Code>(i))) != "other"; ++i)
    names.push_back(core::code_name(static_cast<core::Code>(i)));
  return names;
}

bool write(const char* self, const char* path, const core::Json& value) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << value.dump(2) << '\n';
  out.close();
  if (!out) std::fprintf(stderr, "%s: cannot write %s\n", self, path);
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s TABLE.json CODES.json\n", argv[0]);
    return 2;
  }
  static constexpr auto kRows = lib::table_entries<lib::CommandRows, false>();
  static constexpr auto kPlugins = shell::PluginCommandRows::descriptions();
  core::Json table = lib::table_json(kRows);
  for (auto& e : shell::plugin_table_json(kPlugins)) table.push_back(std::move(e));
  return write(argv[0], argv[1], table) && write(argv[0], argv[2], code_names()) ? 0 : 1;
}
