#!/usr/bin/env bash
# The page benchmarks (bench/ui/pages.mjs) in headless Chromium, with a
# PostgreSQL test server for the whole-table export ratio. Arguments pick
# benchmarks (export, postgres, keytree, terminal, children); none runs them all.
# "window [rounds]" runs the export in the real window instead (bench/ui/window.ts),
# "window-query [rounds]" a 1M-row db_query into the real window's page,
# "sqltab-window [rounds]" results of 100,000 and 1M rows in the real window's SQL tab (bench/ui/sqltab_window.ts),
# "redis-window [rounds]" a big Redis value in the window's Redis page (bench/ui/redis_window.ts),
# and "idle-window [seconds]" the idle window's CPU with a database, a Redis and an
# SSH session open (bench/ui/idle_window.ts), with redis-server and sshd too.
# Needs npm ci in ui/ and tests/e2e/ and a built quorin-cmd (QUORIN_BUILD_DIR or
# build/). Not part of make test.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
export QUORIN_TEST_RUN
QUORIN_TEST_RUN=$(mktemp -d /tmp/quorin-bench-ui.XXXXXX)
if [ "${1:-}" = redis-window ]; then
  # A big Redis value in the real window's Redis page (bench/ui/redis_window.ts),
  # against a redis-server of the test rig (one already given is used).
  shift
  # shellcheck source=../../tests/servers/redis.sh
  source "$ROOT/tests/servers/redis.sh"
  out=$ROOT/tests/e2e/lib/.bench-redis-window.mjs
  trap 'redis_stop >/dev/null 2>&1 || true; rm -rf "$QUORIN_TEST_RUN" "$out"' EXIT
  [ -n "${QUORIN_TEST_REDIS_PORT:-}" ] || redis_start >/dev/null
  "$ROOT/ui/node_modules/.bin/esbuild" "$ROOT/bench/ui/redis_window.ts" --bundle --platform=node --format=esm --packages=external \
    --log-level=error --outfile="$out"
  node "$out" "$@"
  exit
fi
# shellcheck source=../../tests/servers/postgres.sh
source "$ROOT/tests/servers/postgres.sh"
# a server already given (make bench) is used as it is
[ -n "${QUORIN_TEST_PG_PORT:-}" ] || postgres_start >/dev/null
trap 'postgres_stop >/dev/null 2>&1 || true; rm -rf "$QUORIN_TEST_RUN"' EXIT
if [ "${1:-}" = idle-window ]; then
  shift
  # shellcheck source=../../tests/servers/redis.sh
  source "$ROOT/tests/servers/redis.sh"
  # shellcheck source=../../tests/servers/sshd.sh
  source "$ROOT/tests/servers/sshd.sh"
  out=$(mktemp -p "$ROOT/tests/e2e/lib" --suffix=.mjs .bench-idle-window.XXXXXX)
  trap 'redis_stop >/dev/null 2>&1 || true; sshd_stop >/dev/null 2>&1 || true; postgres_stop >/dev/null 2>&1 || true; rm -rf "$QUORIN_TEST_RUN" "$out"' EXIT
  [ -n "${QUORIN_TEST_REDIS_PORT:-}" ] || redis_start >/dev/null
  [ -n "${QUORIN_TEST_SSH_PORT:-}" ] || sshd_start >/dev/null
  "$ROOT/ui/node_modules/.bin/esbuild" "$ROOT/bench/ui/idle_window.ts" --bundle --platform=node --format=esm --packages=external --log-level=error --outfile="$out"
  node "$out" "$@"
  exit
fi
if [ "${1:-}" = sqltab-window ]; then
  shift
  out=$ROOT/tests/e2e/lib/.bench-sqltab-window.mjs
  trap 'postgres_stop >/dev/null 2>&1 || true; rm -rf "$QUORIN_TEST_RUN" "$out"' EXIT
  "$ROOT/ui/node_modules/.bin/esbuild" "$ROOT/bench/ui/sqltab_window.ts" --bundle --platform=node --format=esm --packages=external --log-level=error --outfile="$out"
  node "$out" "$@"
  exit
fi
if [ "${1:-}" = window ] || [ "${1:-}" = window-query ]; then
  # The real window: the benchmark bundled into the end-to-end suites' lib/,
  # where the packages it imports resolve and the repository paths its
  # helpers read from their own place hold; the page's call for a shown
  # result's CSV and Vue's ref (the page holds a result as reactive state)
  # bundled for the window.
  mode=$1
  shift
  [ "$mode" = window-query ] && set -- query "$@"
  esbuild=$ROOT/ui/node_modules/.bin/esbuild
  out=$ROOT/tests/e2e/lib/.bench-window.mjs
  trap 'postgres_stop >/dev/null 2>&1 || true; rm -rf "$QUORIN_TEST_RUN" "$out"' EXIT
  echo "export { resultCsv } from './src/database/db.ts'; export { ref } from 'vue';" |
    (cd "$ROOT/ui" && "$esbuild" --bundle --format=iife --global-name=__bench --loader=ts --define:import.meta.env={} \
      --define:process.env.NODE_ENV='"production"' --log-level=error) >"$QUORIN_TEST_RUN/page.js"
  "$esbuild" "$ROOT/bench/ui/window.ts" --bundle --platform=node --format=esm --packages=external --log-level=error --outfile="$out"
  QUORIN_BENCH_PAGE_JS=$QUORIN_TEST_RUN/page.js QUORIN_FAKE_SERVICE=http://127.0.0.1:9 node "$out" "$@"
  exit
fi
node "$ROOT/bench/ui/pages.mjs" "$@"
