#!/usr/bin/env bash
# Starts the built application, as `make run` does. When the build's service
# origin is the local service (http://127.0.0.1:PORT, the default), that service
# (tests/fake-service, with the demo seed and a state folder that outlasts the
# run) is started first, or reused when one of ours already answers there, and
# the one started here is stopped when the application exits (or, when a
# window of the application was already open and took over, once that window
# is closed).
#
#   scripts/run.sh [BUILD]
#   RESET=1                 start the local service from the seed again
#   QUORIN_RUN_APP=PROGRAM  run PROGRAM instead of BUILD/quorin-talvex (tests)
#   QUORIN_VOICE_PORT=N     voice UDP port of the local service (7777; tests)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$(cd "${1:-build}" && pwd)
APP=${QUORIN_RUN_APP:-$BUILD/quorin-talvex}
SERVICE="$ROOT/tests/fake-service"
SEED="$SERVICE/demo-seed.json"
STATE="${XDG_STATE_HOME:-$HOME/.local/state}/quorin-talvex/local-service"

origin=$(sed -n 's/^QUORIN_SERVICE_ORIGIN:[A-Z]*=//p' "$BUILD/CMakeCache.txt")
if [[ ! $origin =~ ^http://127\.0\.0\.1:([0-9]+)/?$ ]]; then
  exec "$APP"
fi
port=${BASH_REMATCH[1]}

# What answers on the port: "ours" (ready), "starting" (ours, not yet),
# "free" or "other".
probe() {
  local answer rc=0
  answer=$(curl -s --noproxy "*" --max-time 2 "http://127.0.0.1:$port/__service") || rc=$?
  if [ $rc -eq 7 ]; then
    echo free
  elif [ $rc -eq 0 ] && [[ $answer == *'"service":"quorin-local"'* ]]; then
    if [[ $answer == *'"ready":true'* ]]; then echo ours; else echo starting; fi
  else
    echo other
  fi
}

service=""
app=""
stop() {
  trap - EXIT INT TERM
  if [ -n "$app" ] && kill -0 "$app" 2>/dev/null; then
    kill -TERM "$app" 2>/dev/null || true
    wait "$app" 2>/dev/null || true
  fi
  if [ -n "$service" ]; then
    kill -TERM "$service" 2>/dev/null || true
    wait "$service" 2>/dev/null || true
  fi
}
trap stop EXIT

found=$(probe)
while [ "$found" = starting ]; do
  sleep 0.2
  found=$(probe)
done
case $found in
  other)
    echo "run: port $port on 127.0.0.1 is taken by another program, not the local service." >&2
    echo "run: pick another port with: make run LOCAL_PORT=<port> (this also configures the build for it)" >&2
    exit 1
    ;;
  ours)
    if [ "${RESET:-}" = 1 ]; then
      echo "run: the local service on port $port is in use by another run; quit that one first to start again from the seed." >&2
      exit 1
    fi
    ;;
  free)
    mkdir -p "$STATE"
    chmod 700 "$STATE"
    if [ "${RESET:-}" = 1 ]; then rm -rf "$STATE/state.json" "$STATE/sync-blocks"; fi
    # Its messages (a state file that could not be read) go to this terminal.
    node "$SERVICE/main.js" --port "$port" --udp-port "${QUORIN_VOICE_PORT:-7777}" \
      --seed "$SEED" --state "$STATE" </dev/null >/dev/null &
    service=$!
    until [ "$(probe)" = ours ]; do
      if ! kill -0 "$service" 2>/dev/null; then
        service=""
        echo "run: the local service did not start (see the messages above)." >&2
        exit 1
      fi
      sleep 0.2
    done
    ;;
esac

# The pid of a window of the application already open in this session (its
# single-instance name on the session bus), or nothing. A new start hands its
# link over to that window and ends at once.
open_window() {
  [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] || return 0
  timeout 5 gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.GetConnectionUnixProcessID com.quorin.talvex </dev/null 2>/dev/null |
    sed -n 's/^(uint32 \([0-9]*\),)$/\1/p' || true  # no such name: no window open
}

echo "local service: http://127.0.0.1:$port"
node -e 'const a = require(process.argv[1]).account; console.log(`demo account: ${a.username} ${a.password}`)' "$SEED"

# The application runs in the background (its standard input kept) so that
# Ctrl-C and SIGTERM reach this script, which ends it and then the service.
# A signal that comes before $app is known (the application may print
# before this shell has its pid) is passed on once it is.
ended=""
trap 'ended=1; [ -z "$app" ] || kill -TERM "$app" 2>/dev/null || true' INT TERM
window=$(open_window)
"$APP" <&0 &
app=$!
[ -z "$ended" ] || kill -TERM "$app" 2>/dev/null || true
status=0
while kill -0 "$app" 2>/dev/null; do
  wait "$app" && status=0 || status=$?
done
app=""
if [ -n "$window" ] && [ "$status" = 0 ] && [ -z "$ended" ]; then
  echo "run: a Quorin Talvex window is already open (pid $window): it was brought to the front." >&2
  if [ -n "$service" ]; then
    # That window's pages need the service this run started: it stays up
    # while the window is open.
    echo "run: the local service stays up until that window is closed (Ctrl-C stops it now)." >&2
    while [ -z "$ended" ] && kill -0 "$window" 2>/dev/null; do sleep 0.5; done
  fi
fi
exit "$status"
