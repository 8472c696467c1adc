#!/usr/bin/env bash
# Compares the start of the application window with WebKitGTK's own
# MiniBrowser: both show the same page on the same virtual display
# (1920x1080), and the page fetches a marker from this benchmark's listener.
# Measured per start: the time from the start of the process to the marker's
# request, and the memory in use (RSS) of the program and its web processes at
# that moment. Prints the medians of both and their ratios.
#   bench/window_start_vs_minibrowser.sh [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${1:-7}
minibrowser=/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser
[[ -x "$minibrowser" ]] || { echo "MiniBrowser is missing (libwebkit2gtk-4.1-0): run scripts/setup" >&2; exit 1; }
command -v xvfb-run >/dev/null || { echo "xvfb-run is missing: run scripts/setup" >&2; exit 1; }

cmake -S . -B build -G Ninja >/dev/null # also picks up bench/ in an older build/
scripts/build normal quaxel >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

[[ $EUID -eq 0 ]] && export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1
xvfb-run -a -s "-screen 0 1920x1080x24" \
  env PYTHONPATH="$PWD/bench" python3 - "$work" "$runs" "$PWD/build/bin/quaxel" "$minibrowser" <<'PY'
import http.server, os, shutil, signal, statistics, subprocess, sys, threading, time
from process_tree import descendants, memory_kib

work, runs, quaxel, minibrowser = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]

class Listener(http.server.BaseHTTPRequestHandler):
    arrived = threading.Event()
    def do_GET(self):
        if self.path.startswith("/marker"):
            Listener.arrived.set()
        self.send_response(204)
        self.end_headers()
    def log_message(self, *args):
        pass

server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Listener)
threading.Thread(target=server.serve_forever, daemon=True).start()
marker = "http://127.0.0.1:%d/marker" % server.server_address[1]

page = ("<!DOCTYPE html><html><head><meta charset='utf-8'><title>bench</title></head>"
        "<body><h1>Bench page</h1><p>Loaded.</p><script>"
        "window.addEventListener('load', function () {"
        " new Image().src = '%s?' + Date.now(); });"
        "</script></body></html>") % marker

def one_start(kind, index):
    home = os.path.join(work, "%s-%d" % (kind, index))
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=home + "/data", XDG_CONFIG_HOME=home + "/config",
               XDG_CACHE_HOME=home + "/cache", XDG_RUNTIME_DIR=home + "/run")
    for name in ("data", "config", "cache", "run"):
        os.makedirs(os.path.join(home, name), mode=0o700)
    folder = os.path.join(home, "data/quaxel/Resources/resources/default/en_US")
    os.makedirs(folder)
    index_html = os.path.join(folder, "index.html")
    with open(index_html, "w") as out:
        out.write(page)
    command = [quaxel] if kind == "quaxel" else [minibrowser, "file://" + index_html]
    Listener.arrived.clear()
    start = time.monotonic()
    process = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        if not Listener.arrived.wait(60):
            raise SystemExit("%s: the page did not fetch the marker within 60 s" % kind)
        elapsed = time.monotonic() - start
        rss = memory_kib(descendants(process.pid))[0]
    finally:
        os.killpg(process.pid, signal.SIGTERM)
        try:
            process.wait(30)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()
        shutil.rmtree(home, ignore_errors=True)
    return elapsed, rss

results = {"quaxel": [], "MiniBrowser": []}
for index in range(runs):
    for kind in ("quaxel", "MiniBrowser"):  # side by side, alternating
        results[kind].append(one_start(kind, index))

def medians(kind):
    return (statistics.median(r[0] for r in results[kind]),
            statistics.median(r[1] for r in results[kind]))

q_time, q_rss = medians("quaxel")
m_time, m_rss = medians("MiniBrowser")
print("window start to page loaded, %d runs each (medians)" % runs)
print("  quaxel       %7.1f ms  %8.1f MiB" % (q_time * 1000, q_rss / 1024))
print("  MiniBrowser  %7.1f ms  %8.1f MiB" % (m_time * 1000, m_rss / 1024))
print("  ratio quaxel/MiniBrowser: time %.2f, memory %.2f" % (q_time / m_time, q_rss / m_rss))
PY
