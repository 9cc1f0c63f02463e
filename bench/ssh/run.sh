#!/usr/bin/env bash
# Remote shell against OpenSSH's own tools on one loopback sshd, in one run:
# 1 GiB SFTP download and upload against sftp get/put (target: at least 1.0 of
# its throughput), keystroke echo latency (target: p99 under 5 ms), 256 MiB of
# terminal output against ssh with output to /dev/null (target: at most 2x its
# time; also against ssh -tt, the same path through a PTY), a folder of 2,000
# small files up and down against sftp -r (target: at most its time) and the
# connect to the first prompt against ssh -tt with the same key (target: at
# most 1.2x). Not part of make test.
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
# On the disk before the clock starts: their write-back would slow whichever
# side runs first, most of all one that commits its upload to stable storage.
sync "$REMOTE" "$W/local.bin"
KEY="$QUORIN_TEST_SSH_KEYS/openssh_ed25519"
SSH_OPTS=(-o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o BatchMode=yes -i "$KEY")

seconds() { /usr/bin/time -f %e "$@" 2>&1 >/dev/null | tail -1; }
field() { sed -n "s/.*$1=\([0-9.]*\).*/\1/p" | head -1; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

# BENCH_ROUND odd runs sftp first (the disk and the page cache favour neither side).
ROUND=${BENCH_ROUND:-0}
ref_get() { seconds sftp "${SSH_OPTS[@]}" -P "$QUORIN_TEST_SSH_PORT" -b <(echo "get bench.bin $W/ref-get.bin") \
  "$QUORIN_TEST_SSH_USER@127.0.0.1"; }
ours_get() { "$BENCH" download bench.bin "$W/ours-get.bin"; }
if [ $((ROUND % 2)) = 1 ]; then ref_get=$(ref_get); out=$(ours_get); else out=$(ours_get); ref_get=$(ref_get); fi
ours_get=$(echo "$out" | field seconds)
rss_get=$(echo "$out" | field peak_rss_kib)
cmp -s "$W/ours-get.bin" "$REMOTE" || { echo "download differs" >&2; exit 1; }

ref_put() { seconds sftp "${SSH_OPTS[@]}" -P "$QUORIN_TEST_SSH_PORT" -b <(echo "put $W/local.bin ref-put.bin") \
  "$QUORIN_TEST_SSH_USER@127.0.0.1"; }
ours_put() { "$BENCH" upload "$W/local.bin" ours-put.bin; }
if [ $((ROUND % 2)) = 1 ]; then ref_put=$(ref_put); out=$(ours_put); else out=$(ours_put); ref_put=$(ref_put); fi
ours_put=$(echo "$out" | field seconds)
rss_put=$(echo "$out" | field peak_rss_kib)
cmp -s "$QUORIN_TEST_SSH_HOME/ours-put.bin" "$W/local.bin" || { echo "upload differs" >&2; exit 1; }

echo "sftp download 1 GiB: ours ${ours_get}s, sftp get ${ref_get}s, throughput ratio $(ratio "$ref_get" "$ours_get") (target >= 1.0), peak RSS ${rss_get} KiB"
echo "sftp upload 1 GiB: ours ${ours_put}s, sftp put ${ref_put}s, throughput ratio $(ratio "$ref_put" "$ours_put") (target >= 1.0), peak RSS ${rss_put} KiB"

echo "keystroke echo, 1000 samples: $("$BENCH" echo 1000 | head -1) (target p99 < 5000)"

ref_flood=$(seconds ssh "${SSH_OPTS[@]}" -p "$QUORIN_TEST_SSH_PORT" "$QUORIN_TEST_SSH_USER@127.0.0.1" \
  'head -c 268435456 /dev/zero')
ours_flood=$("$BENCH" flood 268435456 | field seconds)
# The same output through a PTY, as ours comes: the server then reads and sends
# it 4 KiB at a time, which sets the pace for any client.
ref_flood_tty=$(seconds ssh -tt "${SSH_OPTS[@]}" -o LogLevel=ERROR -p "$QUORIN_TEST_SSH_PORT" \
  "$QUORIN_TEST_SSH_USER@127.0.0.1" 'stty raw -echo; head -c 268435456 /dev/zero' </dev/null)
echo "terminal output 256 MiB: ours ${ours_flood}s (events), ssh ${ref_flood}s (to /dev/null), ratio $(ratio "$ref_flood" "$ours_flood")"
echo "terminal output 256 MiB: ours/ssh time ratio $(ratio "$ours_flood" "$ref_flood") (target <= 2)"
echo "terminal output 256 MiB through a PTY: ours/ssh -tt time ratio $(ratio "$ours_flood" "$ref_flood_tty") (ssh -tt ${ref_flood_tty}s)"
rm -f "$W"/*.bin "$REMOTE" "$QUORIN_TEST_SSH_HOME"/ours-put.bin "$QUORIN_TEST_SSH_HOME"/ref-put.bin

# A folder of 2,000 small files (16.8 MB) up and down against sftp's put -r and
# get -r; ours as the panel sends them (16 uploads in flight) and downloads all
# asked at once. BENCH_ROUND odd runs sftp first.
python3 - "$W/many" <<'PY'
import os, sys
os.makedirs(sys.argv[1])
for i in range(2000):
    with open(os.path.join(sys.argv[1], f"file-{i:04d}.dat"), "wb") as f:
        f.write(os.urandom(8400))
PY
RH=$QUORIN_TEST_SSH_HOME
sftp_b() { seconds sftp "${SSH_OPTS[@]}" -P "$QUORIN_TEST_SSH_PORT" -b <(echo "$1") "$QUORIN_TEST_SSH_USER@127.0.0.1"; }
ref_up() { sftp_b "put -r $W/many ref-many"; }
ours_up() { BENCH_LANES=16 "$BENCH" put-many "$W/many" ours-many | field seconds; }
# sftp -f asks for the same commit to stable storage after each file as ours does.
ref_up_f() { seconds sftp -f "${SSH_OPTS[@]}" -P "$QUORIN_TEST_SSH_PORT" -b <(echo "put -r $W/many ref-many-f") "$QUORIN_TEST_SSH_USER@127.0.0.1"; }
if [ $((ROUND % 2)) = 1 ]; then ref_many_up=$(ref_up); ours_many_up=$(ours_up); else ours_many_up=$(ours_up); ref_many_up=$(ref_up); fi
ref_many_up_f=$(ref_up_f)
diff -r "$W/many" "$RH/ours-many" >/dev/null || { echo "folder upload differs" >&2; exit 1; }
mkdir -p "$W/ours-down"
ref_down() { (cd "$W" && sftp_b "get -r ours-many ref-down"); }
ours_down() { BENCH_LANES=100000 "$BENCH" get-many ours-many "$W/ours-down" | field seconds; }
if [ $((ROUND % 2)) = 1 ]; then ref_many_down=$(ref_down); ours_many_down=$(ours_down); else ours_many_down=$(ours_down); ref_many_down=$(ref_down); fi
diff -r "$W/many" "$W/ours-down" >/dev/null || { echo "folder download differs" >&2; exit 1; }
echo "sftp folder of 2000 files up: ours ${ours_many_up}s, sftp put -r ${ref_many_up}s, time ratio $(ratio "$ours_many_up" "$ref_many_up") (target <= 1.0); sftp -f put -r ${ref_many_up_f}s, ratio $(ratio "$ours_many_up" "$ref_many_up_f")"
echo "sftp folder of 2000 files down: ours ${ours_many_down}s, sftp get -r ${ref_many_down}s, time ratio $(ratio "$ours_many_down" "$ref_many_down") (target <= 1.0)"

# Connect to the first prompt with the same key, ssh -tt against ours, alternated.
echo "ssh connect to the first prompt: $("$BENCH" connect 9 "$KEY" | grep connect_)"
rm -rf "$W" "$RH/ours-many" "$RH/ref-many" "$RH/ref-many-f"
