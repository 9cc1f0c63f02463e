#!/usr/bin/env bash
# SQL client benchmarks against the standard clients, in one run, printing ratios:
#   1. a 1,000,000-row x 8-column query through db_query (quorin-cmd, up to the
#      JSON text) against `psql -At` and `mariadb --batch` into /dev/null, with
#      the peak memory of quorin-cmd per million rows;
#   2. db_run_script of 100,000 INSERT lines against `psql -f` and `mariadb < file`.
# Needs the test servers: source tests/servers/{postgres,mariadb}.sh and call
# postgres_start / mariadb_start first (QUORIN_TEST_* exported). Not part of make test.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
CMD=${QUORIN_CMD:-$ROOT/build/quorin-cmd}
ROWS=${ROWS:-1000000}
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
now() { date +%s.%N; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

# Connects (first line), then times the second request up to the end of its
# answer; prints "seconds maxrss_kb" of quorin-cmd.
through_cmd() {
  local fifo=$WORK/in out=$WORK/out pid t0 t1
  rm -f "$fifo" "$out"
  mkfifo "$fifo"
  HOME=$WORK /usr/bin/time -f '%M' -o "$WORK/rss" "$CMD" <"$fifo" >"$out" &
  pid=$!
  exec 7>"$fifo"
  echo "$1" >&7
  until [ -s "$out" ]; do sleep 0.05; done
  grep -q '"ok":true' "$out" || { cat "$out" >&2; exit 1; }
  t0=$(now)
  echo "$2" >&7
  exec 7>&-
  wait "$pid"
  t1=$(now)
  echo "$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }') $(cat "$WORK/rss")"
}

connect_pg='{"id":1,"cmd":"db_connect","args":{"sessionId":"b","host":"'$QUORIN_TEST_PG_HOST'","port":'$QUORIN_TEST_PG_PORT',"database":"'$QUORIN_TEST_PG_DATABASE'","username":"'$QUORIN_TEST_PG_USER'","password":"'$QUORIN_TEST_PG_PASSWORD'"}}'
connect_my='{"id":1,"cmd":"db_connect","args":{"sessionId":"b","dbType":"mysql","host":"'$QUORIN_TEST_MYSQL_HOST'","port":'$QUORIN_TEST_MYSQL_PORT',"database":"'$QUORIN_TEST_MYSQL_DATABASE'","username":"'$QUORIN_TEST_MYSQL_USER'","password":"'$QUORIN_TEST_MYSQL_PASSWORD'"}}'
export PGPASSWORD=$QUORIN_TEST_PG_PASSWORD
PSQL=(psql -X -q -h "$QUORIN_TEST_PG_HOST" -p "$QUORIN_TEST_PG_PORT" -U "$QUORIN_TEST_PG_USER" -d "$QUORIN_TEST_PG_DATABASE")
MY=(mariadb --no-defaults -h "$QUORIN_TEST_MYSQL_HOST" -P "$QUORIN_TEST_MYSQL_PORT" -u "$QUORIN_TEST_MYSQL_USER" "-p$QUORIN_TEST_MYSQL_PASSWORD" "$QUORIN_TEST_MYSQL_DATABASE")

setup="DROP TABLE IF EXISTS bench8; CREATE TABLE bench8 AS SELECT g AS id, g * 2 AS a, g % 7 AS b, 'name ' || g AS c, g * 0.5 AS d, 'x' AS e, g % 2 = 0 AS f, g + 1 AS h FROM generate_series(1, $ROWS) g"
"${PSQL[@]}" -c "$setup" >/dev/null
"${MY[@]}" -e "DROP TABLE IF EXISTS bench8; CREATE TABLE bench8 (id INT, a INT, b INT, c VARCHAR(40), d DOUBLE, e CHAR(1), f BOOL, h INT); INSERT INTO bench8 SELECT seq, seq * 2, seq % 7, CONCAT('name ', seq), seq * 0.5, 'x', seq % 2 = 0, seq + 1 FROM seq_1_to_$ROWS"

sel='SELECT * FROM bench8'
t0=$(now); "${PSQL[@]}" -At -c "$sel" >/dev/null; t1=$(now); psql_s=$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')
read -r q_s q_rss < <(through_cmd "$connect_pg" "{\"id\":2,\"cmd\":\"db_query\",\"args\":{\"sessionId\":\"b\",\"sql\":\"$sel\"}}")
echo "postgres select $ROWS x 8: quorin ${q_s}s, psql -At ${psql_s}s, ratio $(ratio "$q_s" "$psql_s") (target <= 1.5); peak $((q_rss * 1000000 / ROWS / 1024)) MiB per million rows"

t0=$(now); "${MY[@]}" --batch -e "$sel" >/dev/null; t1=$(now); my_s=$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')
read -r q_s q_rss < <(through_cmd "$connect_my" "{\"id\":2,\"cmd\":\"db_query\",\"args\":{\"sessionId\":\"b\",\"sql\":\"$sel\"}}")
echo "mariadb select $ROWS x 8: quorin ${q_s}s, mariadb --batch ${my_s}s, ratio $(ratio "$q_s" "$my_s") (target <= 1.5); peak $((q_rss * 1000000 / ROWS / 1024)) MiB per million rows"

# 100k INSERT lines as one script.
for i in $(seq 1 100000); do echo "INSERT INTO bench_ins VALUES ($i, 'row $i');"; done > "$WORK/ins.sql"
script_json=$(python3 -c 'import json,sys; print(json.dumps(open(sys.argv[1]).read()))' "$WORK/ins.sql")
for side in pg my; do
  if [ $side = pg ]; then
    "${PSQL[@]}" -c "DROP TABLE IF EXISTS bench_ins; CREATE TABLE bench_ins (id int, v text)" >/dev/null
    t0=$(now); "${PSQL[@]}" -f "$WORK/ins.sql" >/dev/null; t1=$(now)
    "${PSQL[@]}" -c "TRUNCATE bench_ins" >/dev/null
    conn=$connect_pg; tool="psql -f"
  else
    "${MY[@]}" -e "DROP TABLE IF EXISTS bench_ins; CREATE TABLE bench_ins (id INT, v TEXT)"
    t0=$(now); "${MY[@]}" <"$WORK/ins.sql"; t1=$(now)
    "${MY[@]}" -e "TRUNCATE bench_ins"
    conn=$connect_my; tool="mariadb < file"
  fi
  tool_s=$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')
  read -r q_s _ < <(through_cmd "$conn" "{\"id\":2,\"cmd\":\"db_run_script\",\"args\":{\"sessionId\":\"b\",\"sql\":$script_json}}")
  echo "$side script of 100000 INSERTs: quorin ${q_s}s, $tool ${tool_s}s, ratio $(ratio "$q_s" "$tool_s") (target <= 1.3)"
done
"${PSQL[@]}" -c "DROP TABLE bench8; DROP TABLE bench_ins" >/dev/null
"${MY[@]}" -e "DROP TABLE bench8; DROP TABLE bench_ins"
