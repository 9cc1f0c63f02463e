#!/usr/bin/env bash
# Builds the native tests with sanitizers, each kind in a build folder of its
# own, and runs them under CTest with the test servers started:
#
#   scripts/sanitize.sh asan [CTEST-ARGS...]   AddressSanitizer, LeakSanitizer and
#                                              UndefinedBehaviorSanitizer, every test (build-asan/)
#   scripts/sanitize.sh tsan [CTEST-ARGS...]   ThreadSanitizer, the threaded modules' tests (build-tsan/)
#
# Any finding fails its test. SANITIZE_JOBS (4) compiles and runs that many at once;
# SANITIZE_DIRS ("tests/lib tests/upload") builds and runs only those folders' tests.
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
MODE=${1:-asan}
shift || true
JOBS=${SANITIZE_JOBS:-4}
case $MODE in
  asan)
    flags=address,undefined
    # Every test, run from the tests folder.
    dirs=(tests)
    ;;
  tsan)
    flags=thread
    # The modules whose tests run threads against each other: sync, clipboard
    # sync, voice, the dispatcher and runner, the connection pools (databases
    # and Redis), SSH, SFTP, uploads and the agent.
    dirs=(tests/sync tests/clipsync tests/voice tests/lib tests/db tests/redisdb tests/ssh tests/sftp tests/upload tests/agent)
    ;;
  *)
    echo "usage: scripts/sanitize.sh asan|tsan [CTEST-ARGS...]" >&2
    exit 2
    ;;
esac
[ -n "${SANITIZE_DIRS:-}" ] && read -r -a dirs <<<"$SANITIZE_DIRS"
BUILD=$ROOT/build-$MODE
export QUORIN_TEST_RUN="$BUILD/test-run"
rm -rf "$QUORIN_TEST_RUN"
mkdir -p "$QUORIN_TEST_RUN"
export QUORIN_BUILD_DIR="$BUILD" QUORIN_SOURCE_DIR="$ROOT"

# A finding fails its test: AddressSanitizer and ThreadSanitizer end the
# process with an error by themselves; UndefinedBehaviorSanitizer is told to.
# Every report is also written to a file of its own in $REPORTS, the test's and
# those of the processes it starts (whose error output a test may not keep),
# and any report there fails the run.
REPORTS=$BUILD/reports
rm -rf "$REPORTS"
mkdir -p "$REPORTS"
SUPP=$ROOT/scripts/sanitizers
common="log_path=$REPORTS/report:log_exe_name=1"
export ASAN_OPTIONS=${ASAN_OPTIONS:-$common:detect_leaks=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$SUPP/lsan.supp:print_suppressions=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-$common:print_stacktrace=1:halt_on_error=1:suppressions=$SUPP/ubsan.supp}
export TSAN_OPTIONS=${TSAN_OPTIONS:-$common:second_deadlock_stack=1:suppressions=$SUPP/tsan.supp}

start=$SECONDS
# Built from scratch: sources in batches as CI builds them, tests at -O1.
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DQUORIN_SANITIZE=$flags -DQUORIN_BUILD_UI=OFF \
  -DQUORIN_UNITY_BUILD=ON -DQUORIN_TEST_OPT_FLAGS=-O1 >/dev/null || exit 1
targets=(quorin-cmd)
# The interface's command types, which a test compares with the committed ones.
grep -q '^build command_table_types:' "$BUILD/build.ninja" && targets+=(command_table_types)
for d in "${dirs[@]}"; do targets+=("$d/all"); done
[ "$MODE" = asan ] && [ -z "${SANITIZE_DIRS:-}" ] && grep -q '^build quorin-talvex:' "$BUILD/build.ninja" && targets+=(quorin-talvex)
cmake --build "$BUILD" -j "$JOBS" --target "${targets[@]}" || exit 1
built=$((SECONDS - start))

# shellcheck source=scripts/servers.sh
source "$ROOT/scripts/servers.sh"
trap stop_all EXIT
start_servers || exit 1

start=$SECONDS
rc=0
for d in "${dirs[@]}"; do
  echo "sanitize: ctest $d"
  (cd "$BUILD/$d" && ctest --output-on-failure --timeout 1800 -j "$JOBS" "$@") || rc=1
done
stop_all
reports=("$REPORTS"/report.*)
if [ -e "${reports[0]}" ]; then
  rc=1
  for f in "${reports[@]}"; do
    echo "sanitize: report $f"
    sed -n 1,60p "$f"
  done
fi
echo "sanitize: $MODE: built in $built s, tests ran $((SECONDS - start)) s"
[ $rc -eq 0 ] && echo "sanitize: $MODE: no findings" || echo "sanitize: $MODE: FAILED" >&2
exit $rc
