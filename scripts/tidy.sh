#!/usr/bin/env bash
# clang-tidy with the root's .clang-tidy over the C++ sources of src/, tests/,
# bench/ and fuzz/; any finding fails. The compile commands come from a build
# folder of its own, configured only (nothing is compiled there), one source
# per command whatever the main build batches.
#
#   scripts/tidy.sh              every source: about 80 CPU-minutes
#   scripts/tidy.sh --changed    the sources changed against main (merge base),
#                                uncommitted ones included; on main itself, the
#                                last commit's (a merge: all it brought in)
#   scripts/tidy.sh FILE...      these sources
#
# A changed header counts through the source of the same name beside it.
# TIDY_JOBS (2) runs that many at once; TIDY_BUILD (build-tidy) is the folder.
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
JOBS=${TIDY_JOBS:-2}
OUT=${TIDY_BUILD:-$ROOT/build-tidy}
TIDY=$(command -v clang-tidy-14 || command -v clang-tidy) || {
  echo "tidy: clang-tidy is missing (scripts/deps.sh installs it)" >&2
  exit 1
}

sources() { git ls-files -- 'src/*.cpp' 'tests/*.cpp' 'bench/*.cpp' 'fuzz/*.cpp'; }
changed() {
  local base
  base=$(git merge-base HEAD main 2>/dev/null) || base=HEAD~1
  [ "$base" = "$(git rev-parse HEAD)" ] && base=HEAD~1
  { git diff --name-only "$base" HEAD; git diff --name-only HEAD; } | sort -u
}

case ${1:-} in
  --changed)
    want=$(changed | sed -E 's/\.h$/.cpp/')
    files=$(sources | grep -Fx -f <(printf '%s\n' "$want") || true)
    ;;
  "") files=$(sources) ;;
  *) files=$(printf '%s\n' "$@") ;;
esac
if [ -z "$files" ]; then
  echo "tidy: no source to check"
  exit 0
fi

# Configured again when any CMakeLists.txt changed since: a module's public
# headers are laid out at configure time.
stale() {
  local f
  [ -f "$OUT/compile_commands.json" ] || return 0
  for f in $(git ls-files -- '*CMakeLists.txt'); do
    [ "$f" -nt "$OUT/compile_commands.json" ] && return 0
  done
  return 1
}
if stale; then
  mkdir -p "$OUT"
  cmake -S "$ROOT" -B "$OUT" -G Ninja -DQUORIN_UNITY_BUILD=OFF -DQUORIN_BUILD_UI=OFF >"$OUT/configure.log" 2>&1 ||
    { cat "$OUT/configure.log" >&2; exit 1; }
fi
# The fuzz targets are built by scripts/fuzz.sh, outside CMake: checked with
# the flags of a source of the module they read.
fuzz_flags=(-std=c++20 -DASIO_STANDALONE -DASIO_NO_DEPRECATED -I"$ROOT/src" $(pkg-config --cflags glib-2.0))

n=$(printf '%s\n' "$files" | wc -l)
echo "tidy: $n sources, $JOBS at a time"
export TIDY OUT
log=$(mktemp)
printf '%s\n' "$files" | xargs -r -P "$JOBS" -I{} sh -c '
  f=$1; shift
  case $f in
    fuzz/*) out=$("$TIDY" --quiet "$f" -- "$@" 2>&1) ;;
    *) out=$("$TIDY" --quiet -p "$OUT" "$f" 2>&1) ;;
  esac
  rc=$?
  out=$(printf "%s\n" "$out" | grep -v "warnings\? generated\.$" | grep -v "^Suppressed ")
  if [ $rc -ne 0 ] || [ -n "$out" ]; then printf "%s\n" "$out"; echo "tidy: $f"; exit 1; fi
' sh {} "${fuzz_flags[@]}" >"$log" 2>&1
rc=$?
cat "$log"
failed=$(grep -c '^tidy: ' "$log")
rm -f "$log"
if [ $rc -ne 0 ]; then
  echo "tidy: findings in $failed of $n sources" >&2
  exit 1
fi
echo "tidy: ok"
