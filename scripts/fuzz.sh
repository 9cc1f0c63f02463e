#!/usr/bin/env bash
# Builds the fuzz targets of fuzz/ with clang's libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer, from only the parser sources each one needs, in a
# build folder of their own; then runs each for FUZZ_SECONDS (20) on a copy of
# its seed corpus. Any finding fails the run and is kept under findings/.
#
#   scripts/fuzz.sh [TARGET...]      FUZZ_SECONDS, FUZZ_BUILD (build-fuzz), FUZZ_JOBS,
#                                    FUZZ_UNITY (1: one translation unit per target, 0: one per source)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
OUT=${FUZZ_BUILD:-$ROOT/build-fuzz}
SECONDS_EACH=${FUZZ_SECONDS:-20}
JOBS=${FUZZ_JOBS:-2}
UNITY=${FUZZ_UNITY:-1}
mkdir -p "$OUT/unity"
OUT=$(cd "$OUT" && pwd)

# target: the sources below src/ it is linked with.
declare -A SOURCES=(
  [asset_paths]="context/assets.cpp core/text.cpp core/log.cpp platform/host.cpp platform/utf8.cpp"
  [clipboard_uris]="platform/clipboard_common.cpp platform/png.cpp core/text.cpp platform/host.cpp platform/utf8.cpp"
  [resp_parser]="redisdb/resp.cpp redisdb/text.cpp"
  [voice_packets]="voice/protocol.cpp platform/host.cpp platform/utf8.cpp"
  [archive_listing]="archive/la_reader.cpp platform/host.cpp platform/utf8.cpp"
  [zip_reader]="archive/zip_reader.cpp archive/zip_codecs.cpp archive/inflate64.cpp archive/sink.cpp core/fs.cpp core/text.cpp platform/host.cpp platform/utf8.cpp"
  [gitignore_matcher]="sync/ignore.cpp core/fs.cpp platform/host.cpp platform/utf8.cpp"
  [png_decoder]="platform/png.cpp"
  [sync_records]="sync/wire.cpp core/json_read.cpp service/records.cpp"
  [sftp_packets]=""
  [update_manifest]="shell/update_manifest.cpp core/base64.cpp"
)
SOURCES[cluster_slots]="redisdb/slots.cpp redisdb/resp.cpp redisdb/text.cpp"
SOURCES[read_guard]="agent/read_guard.cpp core/text.cpp platform/utf8.cpp"
SOURCES[sevenz_headers]="archive/sevenz_guard.cpp archive/sevenz_reader.cpp archive/zip_reader.cpp archive/zip_codecs.cpp archive/inflate64.cpp archive/sink.cpp core/fs.cpp core/text.cpp platform/host.cpp platform/utf8.cpp"
LIBS="-lfmt -lz -lbz2 -llzma -lzstd -lsodium $(pkg-config --libs glib-2.0)"
LIBS+=" -larchive -lisal $(pkg-config --libs libpng)"

targets=("$@")
((${#targets[@]})) || targets=($(printf '%s\n' "${!SOURCES[@]}" | sort))
for t in "${targets[@]}"; do
  [ -n "${SOURCES[$t]+set}" ] || { echo "fuzz: no target $t" >&2; exit 2; }
done

LIBS+=" -lbrotlidec -lpng"  # the asset table's files; the clipboard's images

# One ninja file: objects shared between targets, rebuilt when a header changes.
CXX=${FUZZ_CXX:-clang++}
# Asio does not see clang 14's C++20 coroutines over libstdc++: named here.
SAN="-fsanitize=address,undefined -fno-sanitize-recover=all"
{
  echo "cxxflags = -std=c++20 -O1 -gline-tables-only $SAN -fsanitize=fuzzer-no-link -ffunction-sections -fdata-sections" \
       "-DASIO_STANDALONE -DASIO_NO_DEPRECATED -DASIO_HAS_CO_AWAIT -DASIO_HAS_STD_COROUTINE -I$ROOT/src $(pkg-config --cflags glib-2.0)"
  echo "rule cxx"
  echo "  command = $CXX \$cxxflags -MMD -MF \$out.d -c \$in -o \$out"
  echo "  depfile = \$out.d"
  echo "  deps = gcc"
  echo "  description = fuzz: compile \$in"
  echo "rule link"
  echo "  command = $CXX $SAN -fsanitize=fuzzer -Wl,--gc-sections \$in -o \$out $LIBS"
  echo "  description = fuzz: link \$out"
  declare -A seen=()
  for t in "${targets[@]}"; do
    if ((UNITY)); then
      # The target's sources in one translation unit: their headers parsed once.
      unit="$OUT/unity/$t.cpp"
      {
        echo "#include \"$ROOT/fuzz/$t.cpp\""
        for s in ${SOURCES[$t]}; do echo "#include \"$ROOT/src/$s\""; done
      } >"$unit.new"
      cmp -s "$unit.new" "$unit" && rm "$unit.new" || mv "$unit.new" "$unit"
      echo "build obj/unity/$t.o: cxx $unit"
      echo "build $t: link obj/unity/$t.o"
      continue
    fi
    objs="obj/fuzz/$t.o"
    echo "build obj/fuzz/$t.o: cxx $ROOT/fuzz/$t.cpp"
    for s in ${SOURCES[$t]}; do
      o="obj/src/${s%.cpp}.o"
      objs+=" $o"
      if [ -z "${seen[$s]+set}" ]; then
        seen[$s]=1
        echo "build $o: cxx $ROOT/src/$s"
      fi
    done
    echo "build $t: link $objs"
  done
} >"$OUT/build.ninja"
ninja -C "$OUT" -j "$JOBS" "${targets[@]}"

# Each fuzzer is one process on one core: as many run at once as there are
# cores, each still for its full time, so a smaller machine fuzzes as much.
run_one() {
  local t=$1 work="$OUT/corpus/$1" findings="$OUT/findings/$1"
  mkdir -p "$work" "$findings"
  # New inputs go to the working corpus only; the seeds in the tree stay as they are.
  "$OUT/$t" -max_total_time="$SECONDS_EACH" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$findings/" "$work" "$ROOT/fuzz/corpus/$t" >"$OUT/$t.log" 2>&1
  echo $? >"$OUT/$t.rc"
}
at_once=${FUZZ_AT_ONCE:-$(nproc)}
for t in "${targets[@]}"; do
  while (($(jobs -rp | wc -l) >= at_once)); do wait -n || true; done
  echo "fuzz: $t for ${SECONDS_EACH}s"
  run_one "$t" &
done
wait

status=0
: >"$OUT/failed.txt"
for t in "${targets[@]}"; do
  if [ "$(cat "$OUT/$t.rc" 2>/dev/null)" != 0 ]; then
    status=1
    echo "fuzz: $t FOUND A FAULT; input in $OUT/findings/$t, log in $OUT/$t.log" >&2
    tail -n 40 "$OUT/$t.log" >&2
    # What make test repeats at its end: the kind of fault and our first frames.
    {
      echo "$t (exit $(cat "$OUT/$t.rc" 2>/dev/null)):"
      grep -m1 -E 'ERROR: |SUMMARY: |runtime error: ' "$OUT/$t.log" || true
      grep -m6 -E '^ +#[0-9]+ .* in [^ ]+ /' "$OUT/$t.log" | grep -v -E 'libFuzzer|/fuzzer/|compiler-rt' || true
      grep -m1 'Base64: ' "$OUT/$t.log" || true
    } | cut -c1-300 | sed 's/^/  /' >>"$OUT/failed.txt"
  else
    grep -E '^stat::number_of_executed_units' "$OUT/$t.log" | sed "s/^/fuzz: $t /" || true
  fi
done
exit $status
