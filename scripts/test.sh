#!/usr/bin/env bash
# Runs every test: starts the real servers on loopback, runs CTest (unit and
# integration), the fuzz targets briefly, the interface's Vitest suite and the
# Playwright suite, then stops every server it started.
# The servers: scripts/servers.sh.
set -uo pipefail
BUILD=${1:-build}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$(cd "$ROOT" && mkdir -p "$BUILD" && cd "$BUILD" && pwd)
export QUORIN_TEST_RUN="$BUILD/test-run"
rm -rf "$QUORIN_TEST_RUN"
mkdir -p "$QUORIN_TEST_RUN"
export QUORIN_BUILD_DIR="$BUILD" QUORIN_SOURCE_DIR="$ROOT"

# Seconds of each phase, after those of make's phases when run by `make test`.
phases=${QUORIN_PHASE_TIMES:-$QUORIN_TEST_RUN/phase-times}
phase_name="" phase_start=0
phase() {
  [ -z "$phase_name" ] || echo "$phase_name $((SECONDS - phase_start))" >> "$phases"
  phase_name=${1:-} phase_start=$SECONDS
}

# shellcheck source=scripts/servers.sh
source "$ROOT/scripts/servers.sh"
trap stop_all EXIT

phase servers
start_servers || exit 1

failed=()
phase format
echo "test: format"
bash "$ROOT/scripts/format-check.sh" || failed+=(format)

# Only the change's sources: the whole tree is some 80 CPU-minutes of
# clang-tidy (scripts/tidy.sh with no argument runs it).
phase tidy
echo "test: tidy (changed sources)"
bash "$ROOT/scripts/tidy.sh" --changed || failed+=(tidy)

phase ctest
echo "test: ctest"
# Two more tests than cores: many of them wait on a server or a peer, which
# leaves a core idle at one test per core.
(cd "$BUILD" && ctest --output-on-failure --timeout 600 -j "$(($(nproc) + 2))") || failed+=(ctest)

phase fuzz
echo "test: fuzz"
FUZZ_BUILD="$BUILD-fuzz" bash "$ROOT/scripts/fuzz.sh" || failed+=(fuzz)

phase interface-checks
if [ -f "$ROOT/ui/tsconfig.json" ]; then
  echo "test: interface types and lint"
  (cd "$ROOT/ui" && npm run --silent typecheck && npm run --silent lint) || failed+=(interface-checks)
fi

if [ -f "$ROOT/ui/package.json" ] && grep -q '"test"' "$ROOT/ui/package.json"; then
  phase vitest
  echo "test: vitest"
  (cd "$ROOT/ui" && npm test --silent -- --reporter=default --reporter=json \
    --outputFile.json="$QUORIN_TEST_RUN/vitest.json") || failed+=(vitest)
fi

if [ -f "$ROOT/tests/e2e/package.json" ]; then
  phase playwright
  echo "test: playwright"
  (cd "$ROOT/tests/e2e" && npm test --silent -- --reporter=default --reporter=json \
    --outputFile.json="$QUORIN_TEST_RUN/playwright.json") || failed+=(playwright)
fi

phase
stop_all
echo "test: seconds per phase"
awk '{ printf "  %-12s %6d\n", $1, $2; t += $2 } END { printf "  %-12s %6d\n", "total", t }' "$phases"
# A CI log often keeps only its last lines: name what failed here, at the end.
for suite in "${failed[@]}"; do
  echo "test: $suite failed:" >&2
  case $suite in
    ctest) sed 's/^/  /' "$BUILD/Testing/Temporary/LastTestsFailed.log" 2>/dev/null | head -30 >&2 ;;
    fuzz) head -60 "$BUILD-fuzz/failed.txt" 2>/dev/null >&2 ;;
    vitest | playwright) node "$ROOT/scripts/failed-tests.mjs" "$QUORIN_TEST_RUN/$suite.json" >&2 ;;
  esac
done
if [ ${#failed[@]} -eq 0 ]; then echo "test: all suites passed"; else echo "test: FAILED" >&2; exit 1; fi
