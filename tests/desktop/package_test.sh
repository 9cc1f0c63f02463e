#!/usr/bin/env bash
# The Debian package as `make package` makes it: built by cpack into a folder of
# its own, its files listed, its desktop entry and metainfo validated, the
# icons at their sizes, lintian's verdict, and quorin-cmd started from the
# package unpacked into a scratch root.
set -uo pipefail
build=$(realpath "$1")
source_dir=$(realpath "${2:-$(dirname "$0")/../..}")
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
passed=0 failed=0
check() {  # check WHAT COMMAND...
  local what=$1; shift
  if "$@" >"$out/check.log" 2>&1; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAILED: $what"
    sed 's/^/  /' "$out/check.log"
  fi
}

if ! cpack --config "$build/CPackConfig.cmake" -G DEB -B "$out/pkg" >"$out/cpack.log" 2>&1; then
  cat "$out/cpack.log"
  echo "0 passed, 1 failed"
  exit 1
fi
deb=$(ls "$out"/pkg/*.deb)
echo "package: $(basename "$deb")"
dpkg-deb -c "$deb" | awk '{print $6}' >"$out/files"

id=com.quorin.talvex
for f in ./usr/bin/quorin-talvex ./usr/bin/quorin-cmd \
  ./usr/share/applications/$id.desktop ./usr/share/metainfo/$id.metainfo.xml \
  ./usr/share/man/man1/quorin-talvex.1.gz ./usr/share/man/man1/quorin-cmd.1.gz \
  ./usr/share/icons/hicolor/scalable/apps/$id.svg; do
  check "lists $f" grep -qx "$f" "$out/files"
done
for s in 16 22 24 32 48 64 128 256 512; do
  check "lists the ${s}px icon" grep -qx "./usr/share/icons/hicolor/${s}x${s}/apps/$id.png" "$out/files"
done
check "nothing outside /usr" bash -c "! grep -v '^\./usr/\|^\./$' '$out/files'"

check "depends on the web view's library" bash -c "dpkg-deb -f '$deb' Depends | grep -q 'libwebkit2gtk-4.1-0'"
check "recommends the emoji font" bash -c "dpkg-deb -f '$deb' Recommends | grep -q 'fonts-noto-color-emoji'"

root=$out/root
dpkg-deb -x "$deb" "$root"
check "desktop entry validates" desktop-file-validate "$root/usr/share/applications/$id.desktop"
check "metainfo validates" appstreamcli validate --no-net "$root/usr/share/metainfo/$id.metainfo.xml"
check "entry names the icon, the window class and the scheme" bash -c "
  grep -qx 'Icon=$id' '$root/usr/share/applications/$id.desktop' &&
  grep -qx 'StartupWMClass=$id' '$root/usr/share/applications/$id.desktop' &&
  grep -qx 'MimeType=x-scheme-handler/quorin;' '$root/usr/share/applications/$id.desktop' &&
  grep -q '^Exec=quorin-talvex %u$' '$root/usr/share/applications/$id.desktop'"
for s in 16 48 512; do
  check "the ${s}px icon is ${s}x${s}" bash -c \
    "[ \"\$(identify -format %wx%h '$root/usr/share/icons/hicolor/${s}x${s}/apps/$id.png')\" = ${s}x${s} ]"
done
check "man pages read" bash -c "MANWIDTH=80 man -l '$root/usr/share/man/man1/quorin-cmd.1.gz' | grep -q 'run the commands' &&
  MANWIDTH=80 man -l '$root/usr/share/man/man1/quorin-talvex.1.gz' | grep -q 'desktop companion'"
check "quorin-cmd from the package answers --version" bash -c \
  "[ \"\$('$root/usr/bin/quorin-cmd' --version)\" = 'quorin-cmd 0.1.2' ]"
check "quorin-talvex from the package answers --version" bash -c \
  "[ \"\$(env -u DISPLAY -u WAYLAND_DISPLAY '$root/usr/bin/quorin-talvex' --version)\" = 'quorin-talvex 0.1.2' ]"
check "lintian finds no error or warning" lintian --fail-on error,warning "$deb"
check "copyright file and changelog" bash -c "[ -f '$root/usr/share/doc/quorin-talvex/copyright' ] &&
  zcat '$root/usr/share/doc/quorin-talvex/changelog.gz' | head -1 | grep -qx 'quorin-talvex (0.1.2) unstable; urgency=medium'"
# The interface's npm packages: every production package of the lock file named
# with its version, and the file as the lock file and the installed packages give it now.
copyright=$root/usr/share/doc/quorin-talvex/copyright
if [ -d "$source_dir/ui/node_modules" ]; then
  check "copyright names each bundled npm package at its locked version" node -e '
    const fs = require("fs");
    const [lock, file] = process.argv.slice(1);
    const text = fs.readFileSync(file, "utf8");
    const missing = Object.entries(JSON.parse(fs.readFileSync(lock, "utf8")).packages)
      .filter(([k, v]) => k.startsWith("node_modules/") && !v.dev && !v.devOptional && !v.optional)
      .map(([k, v]) => `${k.slice(k.lastIndexOf("node_modules/") + 13)} ${v.version}, `)
      .filter((line) => !text.includes("\n " + line));
    if (missing.length) { console.log("not named:", missing.join("; ")); process.exit(1); }' \
    "$source_dir/ui/package-lock.json" "$copyright"
  check "copyright is current with the lock file" bash -c "node '$source_dir/packaging/bundled-licences.mjs' \
    '$source_dir/ui' '$source_dir/packaging/copyright' '$source_dir/packaging/licenses' | diff - '$copyright'"
fi
check "executables carry no debug sections" bash -c "! readelf -S '$root/usr/bin/quorin-cmd' | grep -q '\.debug_info'"

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
