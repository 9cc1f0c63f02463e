#!/usr/bin/env bash
# Builds the native tests with sanitizers, each kind in a build folder of its
# own, and runs them under CTest with the test servers started:
#
#   scripts/sanitize.sh asan [CTEST-ARGS...]   AddressSanitizer, LeakSanitizer and
#                                              UndefinedBehaviorSanitizer, every test (build-asan/)
#   scripts/sanitize.sh tsan [CTEST-ARGS...]   ThreadSanitizer, the threaded modules' tests (build-tsan/)
#
# Any finding fails its test. SANITIZE_JOBS (4) compiles and runs that many at once.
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
    # sync, voice, the dispatcher and runner, the connection pools, SSH, SFTP
    # and the agent.
    dirs=(tests/sync tests/clipsync tests/voice tests/lib tests/db tests/ssh tests/sftp tests/agent)
    ;;
  *)
    echo "usage: scripts/sanitize.sh asan|tsan [CTEST-ARGS...]" >&2
    exit 2
    ;;
esac
BUILD=$ROOT/build-$MODE
export QUORIN_TEST_RUN="$BUILD/test-run"
rm -rf "$QUORIN_TEST_RUN"
mkdir -p "$QUORIN_TEST_RUN"
export QUORIN_BUILD_DIR="$BUILD" QUORIN_SOURCE_DIR="$ROOT"

# A finding fails its test: AddressSanitizer and ThreadSanitizer end the
# process with an error by themselves; UndefinedBehaviorSanitizer is told to.
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

start=$SECONDS
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DQUORIN_SANITIZE=$flags -DQUORIN_BUILD_UI=OFF >/dev/null || exit 1
targets=(quorin-cmd)
for d in "${dirs[@]}"; do targets+=("$d/all"); done
[ "$MODE" = asan ] && grep -q '^build quorin-talvex:' "$BUILD/build.ninja" && targets+=(quorin-talvex)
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
echo "sanitize: $MODE: built in $built s, tests ran $((SECONDS - start)) s"
[ $rc -eq 0 ] && echo "sanitize: $MODE: no findings" || echo "sanitize: $MODE: FAILED" >&2
exit $rc
