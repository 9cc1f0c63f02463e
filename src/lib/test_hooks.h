// Switches that only the test build of the application honours (the product
// links test_hooks_off.cpp, the test executable test_hooks_on.cpp):
//   QUORIN_TEST_FAIL_CONTEXT=1   creating the application context fails;
//   QUORIN_TEST_OPENER=stderr    openings are written to stderr as {"open": ...}
//                                instead of reaching the system opener;
//   QUORIN_TEST_EARLY_EVENT=1    the setup hook emits "test:early" before the page loads;
//   QUORIN_TEST_REPORT_LOAD=1    "load-finished" on stderr when the page has loaded;
//   QUORIN_TEST_DIST=DIR         the interface is the dist folder DIR (read once at
//                                start, served through the same lookup) instead of
//                                the embedded one: a copy built for the test's origin;
//   QUORIN_TEST_EVAL=stdin       each stdin line {"id": N, "js": BODY} runs BODY as an
//                                async function in the main window's page; stderr gets
//                                [quorin-eval] {"id": N, "ok": VALUE} or {"id": N, "err": TEXT};
//                                a line {"id": N, "close": true} closes the main window as
//                                the window manager's close button does.
#pragma once

namespace context {
struct AssetTable;
}
namespace shell {
class Application;
}

namespace lib {

bool test_hooks_enabled();

// The table of QUORIN_TEST_DIST, or null (always null in the product).
const context::AssetTable* test_assets();

// Starts the QUORIN_TEST_EVAL channel (nothing in the product).
void start_test_eval(shell::Application& app);

}  // namespace lib
