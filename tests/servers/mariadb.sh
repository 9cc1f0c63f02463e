# MariaDB 10.11 on free loopback ports, for the SQL client's tests: one instance
# without TLS (the client must keep working plain) and one that offers TLS with a
# self-signed certificate. Each runs mariadbd in the foreground of this shell;
# data under $QUORIN_TEST_RUN/mariadb{,-tls}. Exports QUORIN_TEST_MYSQL_* for the
# plain instance and QUORIN_TEST_MYSQL_TLS_PORT for the other (same users).

mariadb__free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}

# mariadb__one NAME PORT [extra server options...]: installs, starts, waits, sets MARIADB_PID_NAME.
mariadb__one() {
  local name=$1 port=$2 dir i
  shift 2
  dir="$QUORIN_TEST_RUN/$name"
  rm -rf "$dir"
  mkdir -p "$dir/data"
  # Temporary files in the instance's own folder: installs started at once in
  # one /tmp (two test runs on a machine) fail on each other's files.
  mariadb-install-db --no-defaults --datadir="$dir/data" --tmpdir="$dir" --auth-root-authentication-method=normal \
    --skip-test-db --user="$(id -un)" >"$dir/install.log" 2>&1 || { cat "$dir/install.log" >&2; return 1; }
  mariadbd --no-defaults --datadir="$dir/data" --tmpdir="$dir" --socket="$dir/sock" --pid-file="$dir/pid" \
    --bind-address=127.0.0.1 --port="$port" --user="$(id -un)" --skip-name-resolve \
    --innodb-buffer-pool-size=64M --innodb-log-file-size=16M --innodb-flush-log-at-trx-commit=0 \
    --max-connections=60 --character-set-server=utf8mb4 --collation-server=utf8mb4_unicode_ci --log-error="$dir/server.log" "$@" &
  eval "MARIADB_PID_${name//-/_}=$!"
  for i in $(seq 1 300); do
    if mariadb --no-defaults -uroot --socket="$dir/sock" -e 'SELECT 1' >/dev/null 2>&1; then break; fi
    sleep 0.1
  done
  mariadb --no-defaults -uroot --socket="$dir/sock" <<'SQL' || return 1
CREATE USER 'quorin'@'%' IDENTIFIED BY 'quorin-pw';
CREATE USER 'quorin'@'localhost' IDENTIFIED BY 'quorin-pw';
CREATE DATABASE quorin;
GRANT ALL PRIVILEGES ON *.* TO 'quorin'@'%' WITH GRANT OPTION;
GRANT ALL PRIVILEGES ON *.* TO 'quorin'@'localhost' WITH GRANT OPTION;
FLUSH PRIVILEGES;
SQL
}

mariadb_start() {
  local port tls_port tlsdir
  port=$(mariadb__free_port)
  mariadb__one mariadb "$port" || return 1
  tls_port=$(mariadb__free_port)
  tlsdir="$QUORIN_TEST_RUN/mariadb-tls-certs"
  mkdir -p "$tlsdir"
  openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj /CN=127.0.0.1 \
    -keyout "$tlsdir/server.key" -out "$tlsdir/server.crt" >/dev/null 2>&1 || return 1
  mariadb__one mariadb-tls "$tls_port" --ssl-cert="$tlsdir/server.crt" --ssl-key="$tlsdir/server.key" || return 1
  export QUORIN_TEST_MYSQL_HOST=127.0.0.1 QUORIN_TEST_MYSQL_PORT=$port QUORIN_TEST_MYSQL_USER=quorin \
    QUORIN_TEST_MYSQL_PASSWORD=quorin-pw QUORIN_TEST_MYSQL_DATABASE=quorin \
    QUORIN_TEST_MYSQL_TLS_PORT=$tls_port QUORIN_TEST_MYSQL_SOCKET="$QUORIN_TEST_RUN/mariadb/sock"
}

mariadb_stop() {
  local v pid
  for v in MARIADB_PID_mariadb_tls MARIADB_PID_mariadb; do
    pid=${!v:-}
    if [ -n "$pid" ]; then
      kill -TERM "$pid" 2>/dev/null
      wait "$pid" 2>/dev/null
      eval "$v="
    fi
  done
  unset QUORIN_TEST_MYSQL_HOST QUORIN_TEST_MYSQL_PORT QUORIN_TEST_MYSQL_USER QUORIN_TEST_MYSQL_PASSWORD \
    QUORIN_TEST_MYSQL_DATABASE QUORIN_TEST_MYSQL_TLS_PORT QUORIN_TEST_MYSQL_SOCKET
}
