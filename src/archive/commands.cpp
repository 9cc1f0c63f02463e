#include "archive/commands.h"

#include "archive/archive.h"

namespace archive::cmd {

core::Result<core::Json> archive_create(core::Call& c) {
  auto a = c.args(core::Arg<std::string>{"format"}, core::Arg<std::string>{"output"},
                  core::Arg<std::vector<std::string>>{"items"});
  if (!a) return std::move(a).take_error();
  auto& [format, output, items] = *a;
  return core::to_result(create(format, output, items));
}

core::Result<core::Json> archive_extract(core::Call& c) {
  auto a = c.args(core::Arg<std::string>{"path"}, core::Arg<std::string>{"dest"});
  if (!a) return std::move(a).take_error();
  auto& [path, dest] = *a;
  return core::to_result(extract(path, dest));
}

core::Result<core::Json> archive_list(core::Call& c) {
  auto a = c.args(core::Arg<std::string>{"path"});
  if (!a) return std::move(a).take_error();
  return core::to_result(list(std::get<0>(*a)));
}

}  // namespace archive::cmd
