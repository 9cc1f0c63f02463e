#!/usr/bin/env bash
# Fails when a C++ file of src/, tests/, bench/ or fuzz/ is not as clang-format
# writes it with .clang-format. `--fix` rewrites them in place instead.
# Skipped while .clang-format-pending exists at the root: the tree is
# reformatted once, in one commit, and that file goes with it.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"

if [ -e .clang-format-pending ] && [ "${1:-}" != "--fix" ]; then
  echo "format: skipped while .clang-format-pending exists"
  exit 0
fi
if ! command -v clang-format >/dev/null; then
  echo "format: clang-format is missing (scripts/deps.sh installs it)" >&2
  exit 1
fi

patterns=('src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' 'bench/*.cpp' 'bench/*.h' 'fuzz/*.cpp' 'fuzz/*.h')
list() {
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files -z -- "${patterns[@]}"
  else
    find src tests bench fuzz -type f \( -name '*.cpp' -o -name '*.h' \) -not -path '*/node_modules/*' -print0
  fi
}

jobs=$(nproc)
if [ "${1:-}" = "--fix" ]; then
  list | xargs -0 -r -n 16 -P "$jobs" clang-format -i
  exit 0
fi
if ! list | xargs -0 -r -n 16 -P "$jobs" clang-format --dry-run --Werror 2>"${TMPDIR:-/tmp}/format-check.$$"; then
  grep -E '^[^ ].*: error:' "${TMPDIR:-/tmp}/format-check.$$" | cut -d: -f1 | sort -u | sed 's/^/format: not formatted: /' >&2
  rm -f "${TMPDIR:-/tmp}/format-check.$$"
  echo "format: run scripts/format-check.sh --fix" >&2
  exit 1
fi
rm -f "${TMPDIR:-/tmp}/format-check.$$"
echo "format: ok"
