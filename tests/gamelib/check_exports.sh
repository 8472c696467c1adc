#!/usr/bin/env bash
# Checks what libtarnwick.so shows a game: exactly the five exported names, the
# SONAME libtarnwick.so.1, no GLib among the needed libraries, no text
# relocations.
set -euo pipefail
library=$1
failed=0

expected=$'clientAppId\nclientIPCName\nlaunchQXAndSendIPCMessage\nlaunchQXIfShouldAndSendIPCMessage\nsendDataToContent'
exported=$(nm -D --defined-only "$library" | awk '{print $NF}' | sort)
if [[ "$exported" != "$expected" ]]; then
  echo "exported names differ:"; diff <(echo "$expected") <(echo "$exported") || true
  failed=1
fi

dynamic=$(readelf -d "$library")
if ! grep -q 'Library soname: \[libtarnwick.so.1\]' <<<"$dynamic"; then
  echo "SONAME is not libtarnwick.so.1"; failed=1
fi
if grep -E 'NEEDED.*lib(glib|gio|gobject)' <<<"$dynamic"; then
  echo "GLib among the needed libraries"; failed=1
fi
if grep -qE 'TEXTREL' <<<"$dynamic"; then
  echo "text relocations"; failed=1
fi
if [[ $failed == 0 ]]; then
  echo "exports, SONAME and needed libraries as expected"
fi
exit $failed
