#!/usr/bin/env bash
# Remote shell against OpenSSH's own tools on one loopback sshd, in one run:
# 1 GiB SFTP download and upload against sftp get/put (target: at least 0.8 of
# its throughput), keystroke echo latency (target: p99 under 5 ms), and 256 MiB
# of terminal output against ssh with output to /dev/null. Not part of make test.
# Usage: bench/ssh/run.sh [build-dir]
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=$(cd "${1:-$ROOT/build}" && pwd)
BENCH="$BUILD/bench/ssh/ssh_bench"
[ -x "$BENCH" ] || { echo "build ssh_bench first (cmake --build $BUILD --target ssh_bench)" >&2; exit 2; }
export QUORIN_TEST_RUN="$BUILD/bench-run"
rm -rf "$QUORIN_TEST_RUN"
mkdir -p "$QUORIN_TEST_RUN"
# shellcheck source=../../tests/servers/sshd.sh
source "$ROOT/tests/servers/sshd.sh"
sshd_start
trap sshd_stop EXIT

W="$QUORIN_TEST_RUN/work"
mkdir -p "$W"
REMOTE="$QUORIN_TEST_SSH_HOME/bench.bin"
head -c $((1 << 30)) /dev/urandom >"$REMOTE"
chown "$QUORIN_TEST_SSH_USER:" "$REMOTE"
cp "$REMOTE" "$W/local.bin"
KEY="$QUORIN_TEST_SSH_KEYS/openssh_ed25519"
SSH_OPTS=(-o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o BatchMode=yes -i "$KEY")

seconds() { /usr/bin/time -f %e "$@" 2>&1 >/dev/null | tail -1; }
field() { sed -n "s/.*$1=\([0-9.]*\).*/\1/p" | head -1; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

ref_get=$(seconds sftp "${SSH_OPTS[@]}" -P "$QUORIN_TEST_SSH_PORT" -b <(echo "get bench.bin $W/ref-get.bin") \
  "$QUORIN_TEST_SSH_USER@127.0.0.1")
out=$("$BENCH" download bench.bin "$W/ours-get.bin")
ours_get=$(echo "$out" | field seconds)
rss_get=$(echo "$out" | field peak_rss_kib)
cmp -s "$W/ours-get.bin" "$REMOTE" || { echo "download differs" >&2; exit 1; }

ref_put=$(seconds sftp "${SSH_OPTS[@]}" -P "$QUORIN_TEST_SSH_PORT" -b <(echo "put $W/local.bin ref-put.bin") \
  "$QUORIN_TEST_SSH_USER@127.0.0.1")
out=$("$BENCH" upload "$W/local.bin" ours-put.bin)
ours_put=$(echo "$out" | field seconds)
rss_put=$(echo "$out" | field peak_rss_kib)
cmp -s "$QUORIN_TEST_SSH_HOME/ours-put.bin" "$W/local.bin" || { echo "upload differs" >&2; exit 1; }

echo "sftp download 1 GiB: ours ${ours_get}s, sftp get ${ref_get}s, throughput ratio $(ratio "$ref_get" "$ours_get") (target >= 0.8), peak RSS ${rss_get} KiB"
echo "sftp upload 1 GiB: ours ${ours_put}s, sftp put ${ref_put}s, throughput ratio $(ratio "$ref_put" "$ours_put") (target >= 0.8), peak RSS ${rss_put} KiB"

echo "keystroke echo, 1000 samples: $("$BENCH" echo 1000 | head -1) (target p99 < 5000)"

ref_flood=$(seconds ssh "${SSH_OPTS[@]}" -p "$QUORIN_TEST_SSH_PORT" "$QUORIN_TEST_SSH_USER@127.0.0.1" \
  'head -c 268435456 /dev/zero')
ours_flood=$("$BENCH" flood 268435456 | field seconds)
echo "terminal output 256 MiB: ours ${ours_flood}s (events), ssh ${ref_flood}s (to /dev/null), ratio $(ratio "$ref_flood" "$ours_flood")"
rm -rf "$W" "$REMOTE" "$QUORIN_TEST_SSH_HOME"/ours-put.bin "$QUORIN_TEST_SSH_HOME"/ref-put.bin
