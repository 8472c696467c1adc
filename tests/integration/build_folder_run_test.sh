#!/usr/bin/env bash
# Starts the program where the build leaves it, as a developer tries a change,
# from another folder and with a home of its own: it uses the resources and
# the page of the build folder (share/quaxel beside bin/), and its page starts
# in its window (run under xvfb-run). The start is seen through --screenshot,
# whose file name the program prints once the page has sent "startup".
#   build_folder_run_test.sh <build folder> <program>
set -euo pipefail
build=$(cd "$1" && pwd)
program=$2
work=$(mktemp -d)
pid=
cleanup() {
  if [[ -n "$pid" ]]; then
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  # The browser engine's helper processes end just after the program and may
  # still write their caches: the folder goes once they have.
  local deadline=$((SECONDS + 30))
  until rm -rf "$work" 2>/dev/null; do
    ((SECONDS < deadline)) || break
    sleep 0.2
  done
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  [[ -f "$work/err" ]] && tail -n 20 "$work/err" >&2
  exit 1
}

[[ "$program" == "$build/bin/quaxel" ]] || fail "the program is not at bin/quaxel: $program"
mkdir -p "$work/elsewhere" "$work/home" "$work/data" "$work/config" "$work/cache" "$work/run"
chmod 700 "$work/run"
export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config"
export XDG_CACHE_HOME="$work/cache" XDG_RUNTIME_DIR="$work/run"
# The browser engine's sandbox cannot start as root (a container's CI).
if [[ $(id -u) == 0 ]]; then export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1; fi
cd "$work/elsewhere"

version=$("$program" --version) || fail "quaxel --version failed"
grep -Eq "^ +resources +$build/share/quaxel\$" <<<"$version" ||
  fail "the program does not use the build folder's resources: $version"
for file in config.xml strings.json QXResources/default/en_US/index.html; do
  [[ -f "$build/share/quaxel/$file" ]] || fail "share/quaxel/$file is not in the build folder"
done

"$program" --screenshot "$work/start.png" >"$work/out" 2>"$work/err" &
pid=$!
deadline=$((SECONDS + 120))
until grep -qxF "$work/start.png" "$work/out"; do
  kill -0 "$pid" 2>/dev/null || fail "the program ended before its page started"
  ((SECONDS < deadline)) || fail "the page did not start within 120 s"
  sleep 0.2
done
[[ -s "$work/start.png" ]] || fail "no screenshot of the started page"

# It ends in order when asked to.
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
pid=
[[ $status == 0 ]] || fail "the program ended with status $status after SIGTERM"
echo "PASS"
