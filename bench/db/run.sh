#!/usr/bin/env bash
# SQL client benchmarks against the standard clients, one round, printing ratios:
#   1. a 1,000,000-row x 8-column query through db_query (quorin-cmd, up to the
#      end of its answer line) against `psql -At -c` and `mariadb --batch -e`
#      into /dev/null: the query alone (the session already open) and the whole
#      process (start, connect, query, exit), and quorin-cmd's peak memory
#      against the answer's size;
#   2. opening a table as the database page does (bench/db/open_table.py);
#   3. db_run_script of 100,000 INSERT lines against `psql -f` and `mariadb < file`;
#   4. short reads over a 40 ms round trip (bench/db/round_trips.py) against
#      the same reads in one psql session: a read costs the pool's check and
#      one trip more, psql's one trip.
# Needs the test servers: source tests/servers/{postgres,mariadb}.sh and call
# postgres_start / mariadb_start first (QUORIN_TEST_* exported). Not part of make test.
# BENCH_ROUND odd runs the standard client first (make bench alternates).
# Each figure is also printed as a tab-separated RESULT line for bench/bench.py.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
CMD=${QUORIN_CMD:-$ROOT/build/quorin-cmd}
ROWS=${ROWS:-1000000}
ROUND=${BENCH_ROUND:-0}
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
# shellcheck source=../timing.sh
source "$ROOT/bench/timing.sh"
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
result() { printf 'RESULT\t%s\t%s\t%s\t%s\t%s\t%s\n' "$@"; }

# Starts quorin-cmd, connects (first line), then sends the second request;
# prints "seconds_of_the_request seconds_of_the_whole_process maxrss_kb
# answer_bytes". The request goes once the connection is answered (commands run
# at once, not in turn).
through_cmd() {
  local fifo=$WORK/in out=$WORK/out pid t_start t0 t1
  rm -f "$fifo" "$out"
  mkfifo "$fifo"
  t_start=$(now)
  HOME=$WORK /usr/bin/time -f '%M' -o "$WORK/rss" "$CMD" <"$fifo" >"$out" &
  pid=$!
  exec 7>"$fifo"
  echo "$1" >&7
  until [ -s "$out" ]; do sleep 0.002; done
  grep -q '"ok":true' "$out" || { cat "$out" >&2; exit 1; }
  t0=$(now)
  echo "$2" >&7
  exec 7>&-
  wait "$pid"
  t1=$(now)
  grep -c '"ok":true' "$out" | grep -qx 2 || { tail -c 300 "$out" >&2; exit 1; }
  echo "$(elapsed "$t0" "$t1") $(elapsed "$t_start" "$t1") $(cat "$WORK/rss") $(($(stat -c %s "$out") - $(head -1 "$out" | wc -c)))"
}
connect_pg='{"id":1,"cmd":"db_connect","args":{"sessionId":"b","host":"'$QUORIN_TEST_PG_HOST'","port":'$QUORIN_TEST_PG_PORT',"database":"'$QUORIN_TEST_PG_DATABASE'","username":"'$QUORIN_TEST_PG_USER'","password":"'$QUORIN_TEST_PG_PASSWORD'"}}'
connect_my='{"id":1,"cmd":"db_connect","args":{"sessionId":"b","dbType":"mysql","host":"'$QUORIN_TEST_MYSQL_HOST'","port":'$QUORIN_TEST_MYSQL_PORT',"database":"'$QUORIN_TEST_MYSQL_DATABASE'","username":"'$QUORIN_TEST_MYSQL_USER'","password":"'$QUORIN_TEST_MYSQL_PASSWORD'"}}'
export PGPASSWORD=$QUORIN_TEST_PG_PASSWORD
PSQL=(psql -X -q -h "$QUORIN_TEST_PG_HOST" -p "$QUORIN_TEST_PG_PORT" -U "$QUORIN_TEST_PG_USER" -d "$QUORIN_TEST_PG_DATABASE")
MY=(mariadb --no-defaults -h "$QUORIN_TEST_MYSQL_HOST" -P "$QUORIN_TEST_MYSQL_PORT" -u "$QUORIN_TEST_MYSQL_USER" "-p$QUORIN_TEST_MYSQL_PASSWORD" "$QUORIN_TEST_MYSQL_DATABASE")

# The tables are made once per server and kept for the next rounds.
if [ "$("${PSQL[@]}" -Atc "SELECT count(*) FROM bench8" 2>/dev/null || echo 0)" != "$ROWS" ]; then
  "${PSQL[@]}" -c "DROP TABLE IF EXISTS bench8; CREATE TABLE bench8 AS SELECT g AS id, g * 2 AS a, g % 7 AS b, 'name ' || g AS c, g * 0.5 AS d, 'x' AS e, g % 2 = 0 AS f, g + 1 AS h FROM generate_series(1, $ROWS) g" >/dev/null
fi
if [ "$("${MY[@]}" -N -e "SELECT count(*) FROM bench8" 2>/dev/null || echo 0)" != "$ROWS" ]; then
  "${MY[@]}" -e "DROP TABLE IF EXISTS bench8; CREATE TABLE bench8 (id INT, a INT, b INT, c VARCHAR(40), d DOUBLE, e CHAR(1), f BOOL, h INT); INSERT INTO bench8 SELECT seq, seq * 2, seq % 7, CONCAT('name ', seq), seq * 0.5, 'x', seq % 2 = 0, seq + 1 FROM seq_1_to_$ROWS"
fi

sel='SELECT * FROM bench8'
query="{\"id\":2,\"cmd\":\"db_query\",\"args\":{\"sessionId\":\"b\",\"sql\":\"$sel\"}}"
for side in pg my; do
  if [ $side = pg ]; then
    conn=$connect_pg; name=postgres; tool="psql -At -c"; peer=("${PSQL[@]}" -At -c "$sel"); target=1.5
  else
    conn=$connect_my; name=mariadb; tool="mariadb --batch -e"; peer=("${MY[@]}" --batch -e "$sel"); target=1.0
  fi
  if [ $((ROUND % 2)) = 1 ]; then
    tool_s=$(timed "${peer[@]}")
    read -r q_s w_s q_rss q_bytes < <(through_cmd "$conn" "$query")
  else
    read -r q_s w_s q_rss q_bytes < <(through_cmd "$conn" "$query")
    tool_s=$(timed "${peer[@]}")
  fi
  echo "$name select $ROWS x 8: quorin ${q_s}s (query), ${w_s}s (whole process), $tool ${tool_s}s; peak ${q_rss} KiB for an answer of ${q_bytes} bytes"
  result "db_query $name ${ROWS} rows, query" "$tool" "<=" "$target" "$(ratio "$q_s" "$tool_s")" "${q_s}s vs ${tool_s}s"
  result "db_query $name ${ROWS} rows, whole process" "$tool" "<=" 1.5 "$(ratio "$w_s" "$tool_s")" "${w_s}s vs ${tool_s}s"
  result "db_query $name ${ROWS} rows, peak memory" "answer size" "<=" 2 "$(ratio "$((q_rss * 1024))" "$q_bytes")" "${q_rss} KiB for ${q_bytes} B"
done

# Opening a table as the page does (db_columns and the first page at once) on
# a 100,000-row table with a primary key, against the client's whole process
# running the same page statement; OPEN_ROUNDS alternated rounds.
if [ "$("${PSQL[@]}" -Atc "SELECT count(*) FROM bench_open" 2>/dev/null || echo 0)" != 100000 ]; then
  "${PSQL[@]}" -c "DROP TABLE IF EXISTS bench_open; CREATE TABLE bench_open AS SELECT g AS id, g * 2 AS a, g % 7 AS b, 'name ' || g AS c, g * 0.5 AS d, 'x' AS e, g % 2 = 0 AS f, g + 1 AS h FROM generate_series(1, 100000) g; ALTER TABLE bench_open ADD PRIMARY KEY (id)" >/dev/null
fi
if [ "$("${MY[@]}" -N -e "SELECT count(*) FROM bench_open" 2>/dev/null || echo 0)" != 100000 ]; then
  "${MY[@]}" -e "DROP TABLE IF EXISTS bench_open; CREATE TABLE bench_open (id INT PRIMARY KEY, a INT, b INT, c VARCHAR(40), d DOUBLE, e CHAR(1), f BOOL, h INT); INSERT INTO bench_open SELECT seq, seq * 2, seq % 7, CONCAT('name ', seq), seq * 0.5, 'x', seq % 2 = 0, seq + 1 FROM seq_1_to_100000"
fi
for side in pg my; do
  if [ $side = pg ]; then
    conn=$connect_pg; name=postgres; tool="psql -At -c"; schema=public
    peer=("${PSQL[@]}" -At -c 'SELECT * FROM "public"."bench_open" LIMIT 100 OFFSET 0')
  else
    conn=$connect_my; name=mariadb; tool="mariadb --batch -e"; schema=$QUORIN_TEST_MYSQL_DATABASE
    peer=("${MY[@]}" --batch -e "SELECT * FROM \`$schema\`.\`bench_open\` LIMIT 100 OFFSET 0")
  fi
  read -r o_ms t_ms o_ratio o_min o_max < <(/usr/bin/python3 "$ROOT/bench/db/open_table.py" "$CMD" "$conn" "$schema" bench_open "${OPEN_ROUNDS:-15}" -- "${peer[@]}")
  echo "$name opening a table of 100000 rows: quorin ${o_ms} ms (db_columns and db_table_rows), $tool ${t_ms} ms (whole process), ratio $o_ratio ($o_min-$o_max)"
  result "db_table_rows $name opening a table (columns and first page), 100000 rows" "$tool (whole process)" "<=" 1.2 "$o_ratio" "${o_ms} ms vs ${t_ms} ms"
done

# 100k INSERT lines as one script.
for i in $(seq 1 100000); do echo "INSERT INTO bench_ins VALUES ($i, 'row $i');"; done > "$WORK/ins.sql"
python3 -c 'import json,sys; print(json.dumps({"id":2,"cmd":"db_run_script","args":{"sessionId":"b","sql":open(sys.argv[1]).read()}}))' "$WORK/ins.sql" >"$WORK/script.json"
for side in pg my; do
  if [ $side = pg ]; then
    "${PSQL[@]}" -c "DROP TABLE IF EXISTS bench_ins; CREATE TABLE bench_ins (id int, v text)" >/dev/null
    tool_run() { "${PSQL[@]}" -f "$WORK/ins.sql" >/dev/null; }
    empty() { "${PSQL[@]}" -c "TRUNCATE bench_ins" >/dev/null; }
    conn=$connect_pg; tool="psql -f"; name=postgres
  else
    "${MY[@]}" -e "DROP TABLE IF EXISTS bench_ins; CREATE TABLE bench_ins (id INT, v TEXT)"
    tool_run() { "${MY[@]}" <"$WORK/ins.sql"; }
    empty() { "${MY[@]}" -e "TRUNCATE bench_ins"; }
    conn=$connect_my; tool="mariadb < file"; name=mariadb
  fi
  if [ $((ROUND % 2)) = 1 ]; then
    tool_s=$(timed tool_run); empty
    read -r q_s _ _ _ < <(through_cmd "$conn" "$(cat "$WORK/script.json")"); empty
  else
    read -r q_s _ _ _ < <(through_cmd "$conn" "$(cat "$WORK/script.json")"); empty
    tool_s=$(timed tool_run); empty
  fi
  echo "$name script of 100000 INSERTs: quorin ${q_s}s, $tool ${tool_s}s"
  result "db_run_script $name 100000 INSERTs" "$tool" "<=" 1.3 "$(ratio "$q_s" "$tool_s")" "${q_s}s vs ${tool_s}s"
done
"${PSQL[@]}" -c "DROP TABLE bench_ins" >/dev/null
"${MY[@]}" -e "DROP TABLE bench_ins"

# Short reads through a delaying proxy: round trips, not the server's work.
while IFS=$'\t' read -r what q_ms p_ms; do
  echo "postgres read of $what over a 40 ms round trip: quorin ${q_ms} ms, psql ${p_ms} ms"
  result "db_query postgres $what over a 40 ms round trip" "psql (one session, \\timing)" "<=" 2.5 "$(ratio "$q_ms" "$p_ms")" "${q_ms} ms vs ${p_ms} ms"
done < <(/usr/bin/python3 "$ROOT/bench/db/round_trips.py" "$CMD" "${TRIP_ROUNDS:-9}")
