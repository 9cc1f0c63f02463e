#include "lib/test_hooks.h"

bool lib::test_hooks_enabled() { return false; }
