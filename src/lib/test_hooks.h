// Switches that only the test build of the application honours (the product
// links test_hooks_off.cpp, the test executable test_hooks_on.cpp):
//   QUORIN_TEST_FAIL_CONTEXT=1   creating the application context fails;
//   QUORIN_TEST_OPENER=stderr    openings are written to stderr as {"open": ...}
//                                instead of reaching the system opener;
//   QUORIN_TEST_EARLY_EVENT=1    the setup hook emits "test:early" before the page loads;
//   QUORIN_TEST_REPORT_LOAD=1    "load-finished" on stderr when the page has loaded.
#pragma once

namespace lib {

bool test_hooks_enabled();

}  // namespace lib
