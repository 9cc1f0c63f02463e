#!/usr/bin/env bash
# Compares the module with redis-cli on one redis-server of its own (loopback,
# a free port), and runs the parser benchmark. Usage: bench/redisdb/run.sh [BUILD]
#   - a full SCAN walk of 1M keys with a pattern matching nothing (target <= 1.2x)
#   - reading a 1M-element list (target <= 1.5x), with peak memory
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

now() { date +%s.%N; }
ratio() { awk -v a="$1" -v b="$2" -v t="$3" 'BEGIN { printf "%.3fs vs %.3fs: %.2fx (target <= %sx)\n", a, b, a / b, t }'; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { print b - a }'; }

echo "== SCAN walk of 1M keys, pattern matching nothing"
cli DEBUG POPULATE 1000000 key >/dev/null
t0=$(now); cli --scan --pattern 'nomatch:*' --count 500 >/dev/null; t1=$(now)
cli_s=$(elapsed "$t0" "$t1")
read -r ours rest < <("$OPS" "$PORT" keys 'nomatch:*')
echo "ours: $ours $rest"
echo -n "ratio: "; ratio "$ours" "$cli_s" 1.2

echo "== LRANGE of a 1M-element list"
cli FLUSHALL >/dev/null
cli EVAL "for i=1,1000000 do redis.call('RPUSH', KEYS[1], 'element-' .. i) end" 1 biglist >/dev/null
t0=$(now); cli LRANGE biglist 0 -1 >/dev/null; t1=$(now)
cli_s=$(elapsed "$t0" "$t1")
cli_kb=$( { /usr/bin/time -f '%M' redis-cli -p "$PORT" LRANGE biglist 0 -1 >/dev/null; } 2>&1 | tail -1 || echo '?')
read -r ours rest < <("$OPS" "$PORT" get biglist)
echo "ours: $ours $rest; redis-cli maxrss_kb=$cli_kb"
echo -n "ratio: "; ratio "$ours" "$cli_s" 1.5

echo "== parser"
"$BUILD/bench/redisdb/redis_parser_bench" --benchmark_min_time=0.2
