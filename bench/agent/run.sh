#!/usr/bin/env bash
# The assistant agent's benchmarks, in one run: agent::fit on a 100,000-row query
# result and a 300 KB stdout (time per call, serialisations per call), and a
# 100 MB sftp_fetch from a loopback sshd into the fake service's storage against
# sftp get of the same file plus curl posting it to the same endpoint (time and
# peak memory). Not part of make test.
# Usage: bench/agent/run.sh [build-dir]
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=$(cd "${1:-$ROOT/build}" && pwd)
FIT="$BUILD/bench/agent/agent_fit_bench"
FETCH="$BUILD/bench/agent/agent_fetch_bench"
for b in "$FIT" "$FETCH"; do
  [ -x "$b" ] || { echo "build $(basename "$b") first (cmake --build $BUILD --target $(basename "$b"))" >&2; exit 2; }
done

"$FIT" --benchmark_min_time=1

export QUORIN_TEST_RUN="$BUILD/bench-run"
rm -rf "$QUORIN_TEST_RUN"
mkdir -p "$QUORIN_TEST_RUN"
# shellcheck source=../../tests/servers/sshd.sh
source "$ROOT/tests/servers/sshd.sh"
sshd_start
W="$QUORIN_TEST_RUN/work"
REMOTE="$QUORIN_TEST_SSH_HOME/agent-fetch.bin"
cleanup() {
  rm -rf "$W" "$REMOTE"
  sshd_stop
}
trap cleanup EXIT
mkdir -p "$W"
head -c $((100 << 20)) /dev/urandom >"$REMOTE"
chown "$QUORIN_TEST_SSH_USER:" "$REMOTE"
"$FETCH" "$REMOTE" "$W" "$QUORIN_TEST_SSH_PORT" "$QUORIN_TEST_SSH_USER" "$QUORIN_TEST_SSH_PASSWORD" \
  "$QUORIN_TEST_SSH_KEYS/openssh_ed25519"
