#!/usr/bin/env bash
# A whole game from the page's click to a playable bundle, as a user meets
# it, against the tools a user could pick instead, in one run. nginx on a
# free loopback port serves a game of SIZE MiB (default 1024) in several
# segments: data segments and the signed game archive, a deflated Game.app
# of many files. The demo store serves the catalogue and the game's manifest,
# whose download address is nginx's ("filesAddress" in its catalogue).
#   quaxel: the installed program (cmake --install of build/) in its window
#           on a virtual display, a fresh profile each round;
#           build/bench/whole_game_click_bench clicks the game's "Try free"
#           in the store's deals and times until the game's card in the
#           library says "Installed" (download with every segment's MD5
#           checked, signature check, unpacking), then checks the bundle's
#           program is there; a stall meter preloaded into the program
#           (bench/stall_meter.cpp) reports the longest the window's main
#           loop did not run in that time (goal <= 100 ms);
#   peer:   one `aria2c -x4` fetching the same segments (MD5 checked), then
#           `unzip` of the same archive.
# The sides alternate, ROUNDS times each, into fresh folders; prints the
# medians, the ratio, where quaxel's time went (the card's states) and the
# machine's load.
#   bench/whole_game_click_vs_aria2_unzip.sh [ROUNDS] [SIZE_MIB]
set -euo pipefail
cd "$(dirname "$0")/.."

rounds=${1:-3}
size_mib=${2:-1024}
for tool in aria2c unzip xvfb-run; do
  command -v "$tool" >/dev/null || { echo "$tool is missing: run scripts/setup" >&2; exit 1; }
done

cmake -S . -B build -G Ninja >/dev/null # also picks up bench/ in an older build/
# The install takes the program, its page, the game library and the icon.
scripts/build normal quaxel page tarnwick desktop_icon whole_game_click_bench \
  quaxel_stall_meter >/dev/null

game=F900T1L1
name="Bench Game"
bundle=Game
total=$((size_mib << 20))
segment=$((128 << 20))
# About 2,000 files for a gigabyte; fewer for a smaller game.
files=$((size_mib * 2000 / 1024))
((files < 100)) && files=100

source bench/nginx_peer.sh
www=$work/www
mkdir -p "$www/$game"

# The archive (about half of the game), signed with a key made for this run;
# data segments of 128 MiB fill the rest. The archive is the installer entry:
# the last file of the folder in name order.
bench/make_bundle_zip.py "$www/$game/game.zip" "$bundle" "$files" "$total" 36 data "$game"
sign_and_fill "$www/$game/game.zip" "$total" "$segment" "$www/$game/data"
start_nginx 4
files_address="http://127.0.0.1:$port/$game"

# The store: its catalogue holds the one game, served from nginx.
python3 - "$www/store.json" "$game" "$name" "$files_address" <<'PY'
import json, sys
out, game, name, address = sys.argv[1:5]
with open(out, "w", encoding="utf-8") as f:
    json.dump({"games": [{"wrappingID": game, "name": name, "build": "1",
                          "filesAddress": address}]}, f)
PY
world=$work/world
mkdir -p "$world"
ln -s "$www" "$world/store"
python3 demo-store/store.py --host 127.0.0.1 --port 0 --root "$www" \
  --log "$world/store-requests.log" --stop-with-parent >"$work/store.out" 2>"$work/store.err" &
store_pid=$!
stop_store() {
  kill "$store_pid" 2>/dev/null || true
  wait "$store_pid" 2>/dev/null || true
  cleanup
}
trap stop_store EXIT
for _ in $(seq 100); do
  grep -q . "$work/store.out" 2>/dev/null && break
  kill -0 "$store_pid" 2>/dev/null || { cat "$work/store.err" >&2; exit 1; }
  sleep 0.1
done
store=$(head -n 1 "$work/store.out")
[[ "$store" == http://127.0.0.1:* ]] || { echo "the store did not start" >&2; exit 1; }

# The manifest as the program gets it (which also has the store compute the
# segments' MD5s before any round), and aria2c's list of the same segments.
python3 - "$store" "$game" "$work/aria2.list" <<'PY'
import sys, xmlrpc.client
store, game, listing = sys.argv[1:4]
with xmlrpc.client.ServerProxy(store + "/xmlrpc") as proxy:
    info = proxy.qxs.getGameInfo({"gameWID": game, "siteID": "1", "downloadID": "0"})
base = info["downloadInfo"]["downloadURL"][0]
with open(listing, "w") as out:
    for s in info["downloadInfo"]["segmentList"]:
        out.write(f"{base}/{s['urlName']}\n  out={s['fileSegmentName']}\n"
                  f"  checksum=md5={s['fileSegmentMd5Hash']}\n")
PY

# The installed program, whose configuration names the store and whose
# approved signer is this run's key.
cmake --install build --prefix "$world/prefix" >/dev/null
sed -i "s/127\.0\.0\.1:8765/${store#http://}/g" "$world/prefix/share/quaxel/config.xml"
cp "$work/signers.pem" "$world/prefix/share/quaxel/installer-signers.pem"

now() { date +%s.%N; }
load() { cut -d' ' -f1-3 /proc/loadavg; }

ours() {
  rm -rf "${world:?}"/{home,data,config,cache,run,screenshots}
  mkdir -p "$world"/{home,data,config,cache,run,screenshots}
  chmod 700 "$world/run"
  local output
  if ! output=$(QUAXEL_BENCH_WORLD=$world QUAXEL_BENCH_STORE=$store QUAXEL_BENCH_GAME=$game \
    QUAXEL_BENCH_NAME=$name QUAXEL_BENCH_BUNDLE=$bundle \
    QUAXEL_BENCH_STALL_METER=$PWD/build/bench/libquaxel_stall_meter.so \
    xvfb-run -a -s "-screen 0 1920x1080x24" build/bench/whole_game_click_bench 2>&1); then
    echo "$output" >&2
    echo "quaxel's round failed" >&2
    exit 1
  fi
  local line
  line=$(grep '^round: ' <<<"$output" | head -n 1)
  [[ -n "$line" ]] || { echo "$output" >&2; exit 1; }
  ours_rounds+=("${line#round: }")
  line=$(grep '^stall: ' <<<"$output" | head -n 1)
  [[ -n "$line" ]] || { echo "$output" >&2; exit 1; }
  line=${line#stall: }
  ours_stalls+=("${line%% *}")
  ours_long_stalls+=("${line}")
  rm -rf "${world:?}"/{home,data,config,cache,run}
}

peer() {
  aria2_unzip_round game.zip "$bundle"
  peer_rounds+=("$peer_fetch $peer_unzip")
}

load_before=$(load)
ours_rounds=() ours_stalls=() ours_long_stalls=() peer_rounds=()
for round in $(seq "$rounds"); do
  if ((round % 2)); then ours; peer; else peer; ours; fi
done
load_after=$(load)

python3 - "$size_mib" "$archive_size" "$count" "$load_before" "$load_after" \
  "$(printf '%s\n' "${ours_rounds[@]}")" "$(printf '%s\n' "${peer_rounds[@]}")" \
  "${ours_stalls[*]}" "$(printf '%s\n' "${ours_long_stalls[@]}")" <<'PY'
import statistics, sys
size_mib, archive, count = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
load_before, load_after = sys.argv[4], sys.argv[5]
ours = [line.split() for line in sys.argv[6].splitlines() if line.strip()]
peer = [[float(v) for v in line.split()] for line in sys.argv[7].splitlines() if line.strip()]
totals = [float(r[0]) for r in ours]

def first(states, word):
    """When the card first showed a state that begins with `word`."""
    for entry in states:
        label, _, at = entry.rpartition("@")
        if label.startswith(word):
            return float(at)
    return None

installing = [first(r[1:], "Installing") for r in ours]
median = statistics.median
print(f"a game of {size_mib} MiB ({count} data segments and a {archive / 2**20:.0f} MiB archive) "
      f"over loopback, from the click to a playable bundle; {len(ours)} rounds each (medians):")
if all(v is not None for v in installing):
    print(f"  quaxel (page)  to 'Installing' {median(installing):6.2f} s  installing "
          f"{median(t - i for t, i in zip(totals, installing)):6.2f} s  whole {median(totals):6.2f} s")
else:
    print(f"  quaxel (page)  whole {median(totals):6.2f} s")
peer_totals = [d + u for d, u in peer]
print(f"  aria2c+unzip   download        {median(d for d, _ in peer):6.2f} s  unzip      "
      f"{median(u for _, u in peer):6.2f} s  whole {median(peer_totals):6.2f} s")
print(f"  ratio quaxel / (aria2c -x4 + unzip): {median(totals) / median(peer_totals):.2f}"
      "   (goal <= 1.0)")
stalls = [float(v) for v in sys.argv[8].split()]
print(f"  quaxel's longest main-loop stall from the click to 'Installed': median "
      f"{median(stalls):.0f} ms, worst {max(stalls):.0f} ms  (goal <= 100 ms; rounds: "
      + " ".join(f"{v:.0f}" for v in stalls) + ")")
print("  quaxel's stalls over 100 ms (longest first, then ms@seconds after the click):")
for line in sys.argv[9].splitlines():
    print("    " + line)
print("  quaxel's rounds (seconds, then the card's states as first seen):")
for r in ours:
    print("    " + " ".join(r))
print(f"  load average before {load_before}, after {load_after}")
PY
