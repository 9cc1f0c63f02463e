/*
 * Gives every switch its off answer: false, null or nothing done.
 */
#include "lib/test_hooks.h"

bool lib::test_hooks_enabled() { return false; }
const context::AssetTable* lib::test_assets() { return nullptr; }
void lib::start_test_eval(shell::Application&) {}
