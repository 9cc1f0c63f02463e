#include "core/core_dumps.h"

#include <sys/resource.h>

namespace core {

void disable_core_dumps() {
  // Lowering a limit is always allowed, so this cannot fail in practice.
  const rlimit none{0, 0};
  ::setrlimit(RLIMIT_CORE, &none);
}

}  // namespace core
