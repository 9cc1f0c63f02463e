#include "archive/commands.h"

namespace archive::cmd {

core::Result<core::Json> archive_create(core::Call& c) { return core::not_built(c.name()); }

core::Result<core::Json> archive_extract(core::Call& c) { return core::not_built(c.name()); }

core::Result<core::Json> archive_list(core::Call& c) { return core::not_built(c.name()); }

}  // namespace archive::cmd
