# PostgreSQL 15 on a free loopback port, for the SQL client's tests. Runs as the
# unprivileged `postgres` user (the server refuses root) with TLS on, so libpq's
# default "prefer" mode is exercised; data under $QUORIN_TEST_RUN/postgres.
# Exports QUORIN_TEST_PG_HOST/PORT/USER/PASSWORD/DATABASE (a password login of a
# non-superuser that owns its database) and QUORIN_TEST_PG_SUPERUSER, and
# QUORIN_TEST_PG_MD5_USER, a login whose password is stored and asked for as MD5
# (as on servers set up before SCRAM), same password.

postgres__bin() {
  local d
  for d in /usr/lib/postgresql/15/bin /usr/lib/postgresql/*/bin; do
    [ -x "$d/postgres" ] && { echo "$d"; return 0; }
  done
  return 1
}

postgres__free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}

postgres__as() {
  if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}

postgres_start() {
  local bin dir port i
  bin=$(postgres__bin) || { echo "postgres: no server binaries" >&2; return 1; }
  dir="$QUORIN_TEST_RUN/postgres"
  rm -rf "$dir"
  chmod 755 "$QUORIN_TEST_RUN"
  if [ "$(id -u)" -eq 0 ] && ! runuser -u postgres -- test -x "$QUORIN_TEST_RUN"; then
    # A folder above the run's is closed to other users (a private temporary
    # checkout): the server's files go to a folder of their own instead.
    POSTGRES_OWN_DIR=$(mktemp -d /tmp/quorin-pg.XXXXXX) || return 1
    chmod 755 "$POSTGRES_OWN_DIR"
    ln -sfn "$POSTGRES_OWN_DIR" "$dir"
    dir=$POSTGRES_OWN_DIR
  fi
  mkdir -p "$dir"
  [ "$(id -u)" -eq 0 ] && chown postgres: "$dir"
  port=$(postgres__free_port)
  postgres__as "$bin/initdb" -D "$dir/data" -U postgres --auth-local=trust --auth-host=scram-sha-256 \
    --encoding=UTF8 --locale=C.UTF-8 >"$dir/initdb.log" 2>&1 || { cat "$dir/initdb.log" >&2; return 1; }
  # A self-signed certificate: the client uses TLS because the server offers it.
  postgres__as openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj /CN=127.0.0.1 \
    -keyout "$dir/data/server.key" -out "$dir/data/server.crt" >/dev/null 2>&1 || return 1
  postgres__as chmod 600 "$dir/data/server.key"
  # The MD5 login's lines come first: the first line that matches decides.
  postgres__as sh -c "{ printf 'local all quorin_md5 md5\nhost all quorin_md5 127.0.0.1/32 md5\n'; cat '$dir/data/pg_hba.conf'; } > '$dir/data/pg_hba.new' && mv '$dir/data/pg_hba.new' '$dir/data/pg_hba.conf'"
  cat >>"$dir/data/postgresql.conf" <<CONF
listen_addresses = '127.0.0.1'
port = $port
unix_socket_directories = '$dir'
ssl = on
max_connections = 40
fsync = off
synchronous_commit = off
full_page_writes = off
log_min_messages = warning
CONF
  if [ "$(id -u)" -eq 0 ]; then
    runuser -u postgres -- "$bin/postgres" -D "$dir/data" >"$dir/server.log" 2>&1 &
  else
    "$bin/postgres" -D "$dir/data" >"$dir/server.log" 2>&1 &
  fi
  POSTGRES_PID=$!
  POSTGRES_DATA="$dir/data"
  for i in $(seq 1 300); do
    if postgres__as "$bin/pg_isready" -q -h 127.0.0.1 -p "$port"; then break; fi
    kill -0 "$POSTGRES_PID" 2>/dev/null || { cat "$dir/server.log" >&2; return 1; }
    sleep 0.1
  done
  postgres__as "$bin/psql" -q -h "$dir" -p "$port" -U postgres -d postgres -v ON_ERROR_STOP=1 >/dev/null <<'SQL' || return 1
CREATE ROLE quorin LOGIN PASSWORD 'quorin-pw' CREATEDB;
CREATE DATABASE quorin OWNER quorin;
CREATE ROLE quorin_limited LOGIN PASSWORD 'quorin-pw' CONNECTION LIMIT 1;
GRANT CONNECT ON DATABASE quorin TO quorin_limited;
SET password_encryption = 'md5';
CREATE ROLE quorin_md5 LOGIN PASSWORD 'quorin-pw';
GRANT CONNECT ON DATABASE quorin TO quorin_md5;
SQL
  export QUORIN_TEST_PG_HOST=127.0.0.1 QUORIN_TEST_PG_PORT=$port QUORIN_TEST_PG_USER=quorin \
    QUORIN_TEST_PG_PASSWORD=quorin-pw QUORIN_TEST_PG_DATABASE=quorin \
    QUORIN_TEST_PG_LIMITED_USER=quorin_limited QUORIN_TEST_PG_SOCKET_DIR="$dir" QUORIN_TEST_PG_MD5_USER=quorin_md5
}

postgres_stop() {
  if [ -n "${POSTGRES_PID:-}" ]; then
    # runuser does not pass signals on: stop the postmaster by its own PID.
    local pm
    pm=$(head -n1 "$POSTGRES_DATA/postmaster.pid" 2>/dev/null)
    [ -n "$pm" ] && kill -INT "$pm" 2>/dev/null
    kill -INT "$POSTGRES_PID" 2>/dev/null
    wait "$POSTGRES_PID" 2>/dev/null
    POSTGRES_PID=
  fi
  if [ -n "${POSTGRES_OWN_DIR:-}" ]; then
    rm -rf "$POSTGRES_OWN_DIR"
    POSTGRES_OWN_DIR=
  fi
  unset QUORIN_TEST_PG_HOST QUORIN_TEST_PG_PORT QUORIN_TEST_PG_USER QUORIN_TEST_PG_PASSWORD \
    QUORIN_TEST_PG_DATABASE QUORIN_TEST_PG_LIMITED_USER QUORIN_TEST_PG_SOCKET_DIR QUORIN_TEST_PG_MD5_USER
}
