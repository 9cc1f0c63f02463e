// Command routines of this module, routed by the dispatcher.
#pragma once

#include "core/call.h"

namespace archive::cmd {

core::Result<core::Json> archive_create(core::Call& c);
core::Result<core::Json> archive_extract(core::Call& c);
core::Result<core::Json> archive_list(core::Call& c);

}  // namespace archive::cmd
