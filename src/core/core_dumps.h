// The process holds session tokens, the device key and tool passwords: no core
// file may be written of it. The limit is inherited, so the web view's own
// processes (which hold the page's tokens) write none either.
#pragma once

namespace core {

// Sets the core-file size limit to 0, soft and hard. Called first by both
// executables, before any secret is read.
void disable_core_dumps();

}  // namespace core
