#!/usr/bin/env bash
# The module walls: with the flags a source file is built with, each header of
# the table either resolves or is not found. A module's sources see another
# module's public headers only; a module's tests see its internals.
# Usage: walls_test.sh BUILD_DIR
set -uo pipefail
BUILD=$1
CC_JSON="$BUILD/compile_commands.json"
SRC=$(cd "$(dirname "$0")/../.." && pwd)
[ -f "$CC_JSON" ] || { echo "no $CC_JSON"; exit 1; }
probe=$(mktemp --suffix=.cpp)
trap 'rm -f "$probe"' EXIT

# For each FILE, one line: "FILE<TAB>its preprocessor command with PROBE in its
# place", or "FILE<TAB>" when no entry builds it. One interpreter for all the
# files: starting one costs more than the lookup.
preprocess() {  # preprocess PROBE FILE...
  python3 - "$CC_JSON" "$@" <<'PY'
import json, shlex, sys
entries, probe, files = json.load(open(sys.argv[1])), sys.argv[2], sys.argv[3:]
# In a batched build the file is compiled inside a generated source that includes it.
def builds(e, file):
    if e["file"] == file:
        return True
    if "/Unity/unity_" in e["file"]:
        with open(e["file"]) as f:
            return '#include "%s"' % file in f.read()
    return False
def command(file):
    for e in entries:
        if builds(e, file):
            args = shlex.split(e["command"])
            start = max(i for i, a in enumerate(args) if a.endswith(("c++", "g++", "clang++")))
            out, skip = [], False
            for a in args[start:]:
                if skip:
                    skip = False
                elif a in ("-o", "-MF", "-MT"):
                    skip = True
                elif a not in ("-c", "-MD", e["file"]):
                    out.append(a)
            return "cd " + shlex.quote(e["directory"]) + " && " + shlex.join(out + ["-E", "-o", "/dev/null", probe])
    return ""
for file in files:
    print(file + "\t" + command(file))
PY
}

# built-with  header  expected (seen | walled)
cases=(
  "src/agent/job.cpp       service/service.h      seen"
  "src/agent/job.cpp       sync/sync.h            walled"
  "src/agent/job.cpp       sync/index_db.h        walled"
  "src/clipsync/send.cpp   service/service.h      seen"
  "src/clipsync/send.cpp   sync/sync.h            walled"
  "src/sync/engine.cpp     service/state.h        seen"
  "src/agent/job.cpp       db/pg_conn.h           walled"
  "src/agent/job.cpp       agent/sftp_io.h        seen"
  "src/lib/command_table.cpp sync/commands.h      seen"
  "src/lib/command_table.cpp sync/pull.h          walled"
  "src/sftp/client.cpp     ssh/ssh.h              seen"
  "src/sftp/client.cpp     ssh/session.h          walled"
  "src/voice/engine.cpp    platform/audio.h       seen"
  "src/voice/engine.cpp    platform/clipboard.h   walled"
  "tests/sync/index_test.cpp sync/index_db.h      seen"
  "tests/sync/index_test.cpp db/pg_conn.h         walled"
  "tests/service/config_test.cpp service/state.h  seen"
  "tests/service/config_test.cpp sync/state.h     walled"
)
declare -A cmd_of=()
files=()
for c in "${cases[@]}"; do read -r from _ <<<"$c"; files+=("$SRC/$from"); done
while IFS=$'\t' read -r file cmd; do cmd_of[$file]=$cmd; done < <(preprocess "$probe" "${files[@]}")
passed=0 failed=0
for c in "${cases[@]}"; do
  read -r from header want <<<"$c"
  printf '#include "%s"\n' "$header" >"$probe"
  cmd=${cmd_of[$SRC/$from]:-}
  [ -n "$cmd" ] || { echo "FAIL $from: not in $CC_JSON"; failed=$((failed + 1)); continue; }
  out=$(bash -c "$cmd" 2>&1)
  if [ -z "$out" ]; then got=seen
  elif grep -q "$header: No such file or directory" <<<"$out"; then got=walled
  else got="error: $(head -1 <<<"$out")"
  fi
  if [ "$got" = "$want" ]; then passed=$((passed + 1))
  else echo "FAIL $from includes $header: $got, expected $want"; failed=$((failed + 1))
  fi
done
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
