#!/usr/bin/env bash
# The page benchmarks (bench/ui/pages.mjs) in headless Chromium, with a
# PostgreSQL test server for the whole-table export ratio. Arguments pick
# benchmarks (export, postgres, keytree, terminal, children); none runs them all.
# Needs npm ci in ui/ and tests/e2e/ and a built quorin-cmd (QUORIN_BUILD_DIR or
# build/). Not part of make test.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
export QUORIN_TEST_RUN
QUORIN_TEST_RUN=$(mktemp -d /tmp/quorin-bench-ui.XXXXXX)
# shellcheck source=../../tests/servers/postgres.sh
source "$ROOT/tests/servers/postgres.sh"
postgres_start >/dev/null
trap 'postgres_stop >/dev/null 2>&1 || true; rm -rf "$QUORIN_TEST_RUN"' EXIT
node "$ROOT/bench/ui/pages.mjs" "$@"
