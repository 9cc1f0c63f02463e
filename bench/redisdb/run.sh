#!/usr/bin/env bash
# Compares the module with redis-cli on one redis-server of its own (loopback,
# a free port), and runs the parser benchmark. Usage: bench/redisdb/run.sh [BUILD]
#   - a full SCAN walk of 1M keys with a pattern matching nothing (target <= 1.2x)
#   - reading a 1M-element list (target <= 1.5x), with peak memory (<= 2x the answer)
#   - the hash and sorted-set views at 100k and 1M (target <= 1.2x, memory <= 2x the answer)
# BENCH_ROUND odd runs redis-cli first (make bench alternates); NO_PARSER=1
# skips the parser benchmark. Figures also come as RESULT lines for bench/bench.py.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=$(cd "${1:-$ROOT/build}" && pwd)
OPS="$BUILD/bench/redisdb/redis_ops_bench"
DIR=$(mktemp -d)
PORT=
for _ in $(seq 200); do
  p=$((20000 + RANDOM % 20000))
  if [ -z "$(ss -Htln "sport = :$p" 2>/dev/null)" ]; then PORT=$p; break; fi
done
redis-server --port "$PORT" --bind 127.0.0.1 --save "" --appendonly no --dir "$DIR" \
  --enable-debug-command yes --daemonize no --logfile "$DIR/log" &
PID=$!
trap 'kill $PID 2>/dev/null; wait $PID 2>/dev/null; rm -rf "$DIR"' EXIT
for _ in $(seq 100); do redis-cli -p "$PORT" ping >/dev/null 2>&1 && break; sleep 0.1; done
cli() { redis-cli -p "$PORT" "$@"; }

# shellcheck source=../timing.sh
source "$ROOT/bench/timing.sh"
ratio() { awk -v a="$1" -v b="$2" -v t="$3" 'BEGIN { printf "%.3fs vs %.3fs: %.2fx (target <= %sx)\n", a, b, a / b, t }'; }
result() { awk -v p="$1" -v peer="$2" -v t="$3" -v a="$4" -v b="$5" 'BEGIN { printf "RESULT\t%s\t%s\t<=\t%s\t%.3f\t%.3fs vs %.3fs\n", p, peer, t, a / b, a, b }'; }
ROUND=${BENCH_ROUND:-0}
# The walk ours makes (SCAN ... MATCH ... COUNT 500 until the cursor is back at
# 0) through one redis-cli process: Debian's redis-cli 7.0 has no --count, and
# its --scan asks for 10 keys a step. Only for a pattern matching nothing: each
# answer is the cursor and an empty line.
cli_scan() {
  local cursor=0 empty
  coproc RC { redis-cli -p "$PORT"; }
  while :; do
    echo "SCAN $cursor MATCH $1 COUNT 500" >&"${RC[1]}"
    read -r cursor <&"${RC[0]}"
    read -r empty <&"${RC[0]}"
    [ "$cursor" = 0 ] && break
  done
  eval "exec ${RC[1]}>&-"
  wait "$RC_PID" 2>/dev/null || true
}

echo "== SCAN walk of 1M keys, pattern matching nothing"
cli DEBUG POPULATE 1000000 key >/dev/null
ours_keys() { "$OPS" "$PORT" keys 'nomatch:*'; }
if [ $((ROUND % 2)) = 1 ]; then
  cli_s=$(timed cli_scan 'nomatch:*'); read -r ours rest < <(ours_keys)
else
  read -r ours rest < <(ours_keys); cli_s=$(timed cli_scan 'nomatch:*')
fi
echo "ours: $ours $rest"
echo -n "ratio: "; ratio "$ours" "$cli_s" 1.2
result "redis_keys SCAN walk of 1M keys" "redis-cli SCAN ... COUNT 500" 1.2 "$ours" "$cli_s"

# Peak memory of one read against the answer's size (target <= 2x): the
# process's own baseline, measured on a key that does not exist, is taken off.
# Usage: memory_row NAME OUTPUT-OF-THE-READ
memory_row() {
  local bytes kb base_kb
  bytes=$(sed -n 's/^\([0-9]*\) bytes.*/\1/p' <<<"$2")
  kb=$(sed -n 's/.*maxrss_kb=\([0-9]*\).*/\1/p' <<<"$2")
  base_kb=$("$OPS" "$PORT" get nokey | sed -n 's/.*maxrss_kb=\([0-9]*\).*/\1/p')
  echo "baseline maxrss_kb=$base_kb"
  awk -v p="redis_get $1, peak memory over the answer" -v kb="$kb" -v base="$base_kb" -v b="$bytes" \
    'BEGIN { printf "RESULT\t%s\tanswer size\t<=\t2\t%.3f\t%d KiB over a %d KiB baseline for %d bytes\n", p, (kb - base) * 1024 / b, kb - base, base, b }'
}

echo "== LRANGE of a 1M-element list"
cli FLUSHALL >/dev/null
cli EVAL "for i=1,1000000 do redis.call('RPUSH', KEYS[1], 'element-' .. i) end" 1 biglist >/dev/null
if [ $((ROUND % 2)) = 1 ]; then
  cli_s=$(timed cli LRANGE biglist 0 -1); read -r ours rest < <("$OPS" "$PORT" get biglist)
else
  read -r ours rest < <("$OPS" "$PORT" get biglist); cli_s=$(timed cli LRANGE biglist 0 -1)
fi
cli_kb=$( { /usr/bin/time -f '%M' redis-cli -p "$PORT" LRANGE biglist 0 -1 >/dev/null; } 2>&1 | tail -1 || echo '?')
echo "ours: $ours $rest; redis-cli maxrss_kb=$cli_kb"
echo -n "ratio: "; ratio "$ours" "$cli_s" 1.5
result "redis_get LRANGE of a 1M-element list" "redis-cli LRANGE" 1.5 "$ours" "$cli_s"
memory_row "LRANGE of a 1M-element list" "$rest"

# The hash and sorted-set views against redis-cli's HGETALL and ZRANGE ...
# WITHSCORES of the same key, at 100k and 1M fields/members (target <= 1.2x),
# with peak memory against the answer's size.
view_row() {  # NAME KEY CLI-ARGS...
  local name=$1 key=$2 ours rest cli_kb
  shift 2
  if [ $((ROUND % 2)) = 1 ]; then
    cli_s=$(timed cli "$@"); read -r ours rest < <("$OPS" "$PORT" get "$key")
  else
    read -r ours rest < <("$OPS" "$PORT" get "$key"); cli_s=$(timed cli "$@")
  fi
  cli_kb=$( { /usr/bin/time -f '%M' redis-cli -p "$PORT" "$@" >/dev/null; } 2>&1 | tail -1 || echo '?')
  echo "ours: $ours $rest; redis-cli maxrss_kb=$cli_kb"
  echo -n "ratio: "; ratio "$ours" "$cli_s" 1.2
  result "redis_get $name" "redis-cli $*" 1.2 "$ours" "$cli_s"
  memory_row "$name" "$rest"
}
for n in 100000 1000000; do
  label=$([ "$n" = 100000 ] && echo 100k || echo 1M)
  echo "== HGETALL of a $label-field hash"
  cli FLUSHALL >/dev/null
  cli EVAL "for i=1,tonumber(ARGV[1]) do redis.call('HSET', KEYS[1], 'field:' .. i, 'value-' .. i) end" 1 bighash "$n" >/dev/null
  view_row "HGETALL of a $label-field hash" bighash HGETALL bighash
  echo "== ZRANGE WITHSCORES of a $label-member sorted set"
  cli FLUSHALL >/dev/null
  cli EVAL "for i=1,tonumber(ARGV[1]) do redis.call('ZADD', KEYS[1], i / 7, 'member-' .. i) end" 1 bigzset "$n" >/dev/null
  view_row "ZRANGE WITHSCORES of a $label-member sorted set" bigzset ZRANGE bigzset 0 -1 WITHSCORES
done

[ "${NO_PARSER:-}" = 1 ] && exit 0
echo "== parser"
"$BUILD/bench/redisdb/redis_parser_bench" --benchmark_min_time=0.2
