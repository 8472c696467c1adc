#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks what a user gets: the
# program runs from another folder and finds the resources of its own
# install, the library and its header, the page, the configuration, the
# approved signers, the icon, and a desktop entry that passes
# desktop-file-validate and starts the installed program.
#   install_test.sh <build folder>
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix with space"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

cmake --install "$build" --prefix "$prefix" >"$work/install.log" || {
  cat "$work/install.log" >&2
  fail "cmake --install"
}

for file in bin/quaxel lib/libtarnwick.so include/tarnwick.h \
  share/quaxel/config.xml share/quaxel/strings.json share/quaxel/installer-signers.pem \
  share/quaxel/QXResources/default/en_US/index.html \
  share/quaxel/QXResources/default/en_US/script.js \
  share/applications/quaxel.desktop \
  share/icons/hicolor/scalable/apps/quaxel.svg share/icons/hicolor/256x256/apps/quaxel.png; do
  [[ -e "$prefix/$file" ]] || fail "$file is not installed"
done
[[ -x "$prefix/bin/quaxel" ]] || fail "bin/quaxel is not executable"
size=$(python3 -c 'import struct, sys
data = open(sys.argv[1], "rb").read(24)
print(*struct.unpack(">II", data[16:24]) if data[:8] == b"\x89PNG\r\n\x1a\n" else ())' \
  "$prefix/share/icons/hicolor/256x256/apps/quaxel.png")
[[ "$size" == "256 256" ]] || fail "the PNG icon is not 256 px: $size"

# From another folder, with a home of its own: the resources of the install.
mkdir -p "$work/elsewhere" "$work/home"
version=$(cd "$work/elsewhere" && env -i PATH=/usr/bin:/bin HOME="$work/home" \
  "$prefix/bin/quaxel" --version) || fail "quaxel --version failed"
echo "$version"
grep -q "^Quaxel " <<<"$version" || fail "no version line"
grep -Eq "^ +resources +$prefix/share/quaxel\$" <<<"$version" ||
  fail "the installed program does not use its own resources"

entry="$prefix/share/applications/quaxel.desktop"
desktop-file-validate "$entry" || fail "desktop-file-validate"
grep -qxF "Exec=\"$prefix/bin/quaxel\"" "$entry" || fail "the entry does not start the installed program"
grep -qx "Icon=quaxel" "$entry" || fail "the entry names no icon of the theme"
echo "PASS"
