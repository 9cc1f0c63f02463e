# shellcheck shell=bash
# Starts and stops the real servers the native tests talk to, on loopback.
# Sourced by scripts/test.sh and scripts/sanitize.sh, which set ROOT and
# QUORIN_TEST_RUN first.
#
# Each tests/servers/NAME.sh is sourced here and defines NAME_start and
# NAME_stop. A start function runs its server in the background of the calling
# shell (so that shell reaps it), waits until it answers and exports the
# variables the tests read (QUORIN_TEST_*).

started=()
stop_all() {
  for ((i = ${#started[@]} - 1; i >= 0; i--)); do
    "${started[$i]}_stop" >/dev/null 2>&1 || true
  done
  started=()
}

# Fails at the first server that does not start; every one tried stays in `started`.
start_servers() {
  local f name
  for f in "$ROOT"/tests/servers/*.sh; do
    [ -e "$f" ] || continue
    name=$(basename "$f" .sh)
    name=${name//-/_}
    # shellcheck disable=SC1090
    source "$f"
    echo "test: starting $name"
    # Listed before it answers: a server that started but never answered is
    # still stopped at the end.
    started+=("$name")
    if ! "${name}_start"; then
      echo "test: $name did not start; see $QUORIN_TEST_RUN" >&2
      return 1
    fi
  done
}
