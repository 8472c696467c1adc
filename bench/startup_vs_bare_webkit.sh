#!/usr/bin/env bash
# Start-up and memory of the application window against a bare WebKitGTK
# program (build/bench/bare_webkit) that loads a one-line local page whose
# script signals at once. Both run on the same virtual display, interleaved
# in random order in one run; each start has a fresh home.
#   start-up: from the start of the process to the page's "startup" action
#             (quaxel: the start-up handler's first log line, STARTUP_FROM_UI;
#             bare: the line its page posts);
#   memory:   resident memory (RSS, and PSS) of the program and its web
#             processes, SETTLE seconds after that moment.
# quaxel starts twice per run: with a new user's empty home, and with a home
# holding a library of GAMES installed games (build/bench/make_game_library).
# Prints the medians, the time ratios and the memory differences.
#   bench/startup_vs_bare_webkit.sh [RUNS] [GAMES] [SETTLE]
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${1:-9}
games=${2:-1000}
settle=${3:-3}
command -v xvfb-run >/dev/null || { echo "xvfb-run is missing: run scripts/setup" >&2; exit 1; }

cmake -S . -B build -G Ninja >/dev/null # also picks up bench/ in an older build/
scripts/build normal quaxel bare_webkit make_game_library >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The library: records in a home of their own, bundles in a folder beside it.
library=$work/library
mkdir -p "$library"/{data,config,cache,run} "$work/games"
chmod 700 "$library/run"
HOME=$library XDG_DATA_HOME=$library/data XDG_CONFIG_HOME=$library/config \
  XDG_CACHE_HOME=$library/cache XDG_RUNTIME_DIR=$library/run \
  build/bench/make_game_library "$games" "$work/games"

[[ $EUID -eq 0 ]] && export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1
xvfb-run -a -s "-screen 0 1920x1080x24" \
  env PYTHONPATH="$PWD/bench" python3 - "$work" "$runs" "$settle" "$games" "$PWD/build/bin/quaxel" \
  "$PWD/build/bench/bare_webkit" "$PWD/bench/bare_page/start.html" \
  "$PWD/build/QXResources/default/en_US" <<'PY'
import os, random, shutil, signal, statistics, subprocess, sys, time
from process_tree import descendants, memory_kib

work, runs, settle, games, quaxel, bare, bare_page, page = sys.argv[1:9]
runs, settle = int(runs), float(settle)
library = os.path.join(work, "library")
# The start-up handler logs this first when the page's "startup" action arrives.
MARKER = b"::STARTUP_FROM_UI"

def make_home(kind, index):
    home = os.path.join(work, "%s-%d" % (kind, index))
    if kind == "quaxel-library":
        shutil.copytree(library, home, symlinks=True)
    else:
        for name in ("data", "config", "cache", "run"):
            os.makedirs(os.path.join(home, name))
    os.chmod(os.path.join(home, "run"), 0o700)
    if kind != "bare":
        # The page as the client finds it in the written resources.
        shutil.copytree(page, os.path.join(home, "data/quaxel/Resources/resources/default/en_US"))
    return home

def find_file(root, name):
    for folder, _, files in os.walk(root):
        if name in files:
            return os.path.join(folder, name)
    return None

def signalled(path):
    try:
        with open(path, "rb") as text:
            return text.read().find(MARKER if path.endswith("qorlog.txt") else b"startup") >= 0
    except OSError:
        return False

log_relative = None  # where quaxel's log lies inside a home, once seen

def one_start(kind, index):
    global log_relative
    home = make_home(kind, index)
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=home + "/data",
               XDG_CONFIG_HOME=home + "/config", XDG_CACHE_HOME=home + "/cache",
               XDG_RUNTIME_DIR=home + "/run")
    if kind == "bare":
        signal_file = os.path.join(home, "signal")
        command = [bare, bare_page, signal_file]
    else:
        signal_file = os.path.join(home, log_relative) if log_relative else None
        command = [quaxel]
    start = time.monotonic()
    process = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        deadline = start + 60
        while True:
            if signal_file is None:
                found = find_file(home, "qorlog.txt")
                if found:
                    signal_file = found
                    log_relative = os.path.relpath(found, home)
            if signal_file and signalled(signal_file):
                break
            if process.poll() is not None:
                raise SystemExit("%s ended (%d) before the page started" % (kind, process.returncode))
            if time.monotonic() > deadline:
                raise SystemExit("%s: no startup within 60 s" % kind)
            time.sleep(0.001)
        elapsed = time.monotonic() - start
        time.sleep(settle)
        rss, pss = memory_kib(descendants(process.pid))
    finally:
        os.killpg(process.pid, signal.SIGTERM)
        try:
            process.wait(30)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()
        shutil.rmtree(home, ignore_errors=True)
    return elapsed, rss, pss

kinds = ("bare", "quaxel", "quaxel-library")
results = {kind: [] for kind in kinds}
one_start("quaxel", -1)  # warms the caches and finds the log
for index in range(runs):
    order = list(kinds)
    random.shuffle(order)
    for kind in order:
        results[kind].append(one_start(kind, index))

def median(kind, field):
    return statistics.median(r[field] for r in results[kind])

print("start to the page's startup action, then memory %.0f s later; %d runs each (medians)"
      % (settle, runs))
labels = {"bare": "bare WebKitGTK", "quaxel": "quaxel, new user",
          "quaxel-library": "quaxel, %s games" % games}
for kind in kinds:
    print("  %-20s %7.1f ms   RSS %7.1f MiB   PSS %7.1f MiB" % (
        labels[kind], median(kind, 0) * 1000, median(kind, 1) / 1024, median(kind, 2) / 1024))
bare_time, bare_rss, bare_pss = median("bare", 0), median("bare", 1), median("bare", 2)
for kind in ("quaxel", "quaxel-library"):
    print("  %-20s time ratio %.2f   RSS +%.1f MB   PSS +%.1f MB" % (
        labels[kind], median(kind, 0) / bare_time,
        (median(kind, 1) - bare_rss) * 1024 / 1e6, (median(kind, 2) - bare_pss) * 1024 / 1e6))
print("goals: start-up ratio <= 1.2; memory with %s games <= 30 MB more" % games)
PY
