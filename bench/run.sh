#!/usr/bin/env bash
# make bench: starts the SQL test servers on loopback for the run, then every
# benchmark in rounds against its peer (bench/bench.py), then stops them.
# Usage: bench/run.sh [BUILD]   (ROUNDS, BENCH_ONLY: see bench/bench.py)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$(cd "${1:-$ROOT/build}" && pwd)
export QUORIN_TEST_RUN
QUORIN_TEST_RUN=$(mktemp -d /tmp/quorin-bench.XXXXXX)
# shellcheck source=../tests/servers/postgres.sh
source "$ROOT/tests/servers/postgres.sh"
# shellcheck source=../tests/servers/mariadb.sh
source "$ROOT/tests/servers/mariadb.sh"
stop() {
  postgres_stop >/dev/null 2>&1 || true
  mariadb_stop >/dev/null 2>&1 || true
  rm -rf "$QUORIN_TEST_RUN"
}
trap stop EXIT
postgres_start >/dev/null
mariadb_start >/dev/null
python3 "$ROOT/bench/bench.py" "$BUILD"
