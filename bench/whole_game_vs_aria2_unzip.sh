#!/usr/bin/env bash
# A whole game from the click to a playable bundle against the tools a user
# could pick instead, in one run: nginx on a free loopback port serves a game
# of 1 GiB in several segments (data segments and the signed game archive, a
# deflated Game.app of 2,000 files); build/bench/whole_game_bench downloads
# the set through the download manager (MD5 checked), fetches the archive's
# signature and installs it with the install task (signature checked); the
# peer is one `aria2c -x4` fetching the same segments (MD5 checked) followed
# by `unzip` of the same archive. The sides alternate, ROUNDS times each,
# each into fresh folders; prints the medians and the ratio.
#   bench/whole_game_vs_aria2_unzip.sh [ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/.."

rounds=${1:-3}
command -v aria2c >/dev/null || { echo "aria2c is missing: run scripts/setup" >&2; exit 1; }
command -v unzip >/dev/null || { echo "unzip is missing: run scripts/setup" >&2; exit 1; }

cmake -S . -B build -G Ninja >/dev/null # also picks up bench/ in an older build/
scripts/build normal whole_game_bench >/dev/null

game=F900T1L1
total=$((1 << 30))
segment=$((128 << 20))

source bench/nginx_peer.sh
www=$work/www/$game
mkdir -p "$www"

# The archive (about half of the game), signed with a key made for this run.
bench/make_bundle_zip.py "$www/Game.zip" Game 2000 $((1 << 30)) 36 data
# Data segments of 128 MiB fill the rest of the 1 GiB.
sign_and_fill "$www/Game.zip" "$total" "$segment" "$www/d"
start_nginx 4
base="http://127.0.0.1:$port/$game"

# The manifest the game service would send, and aria2c's list of the same.
python3 - "$www" "$count" "$base" "$work/manifest.xml" "$work/aria2.list" <<'PY'
import hashlib, os, sys
www, count, base, manifest, listing = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5]
def md5(path):
    digest = hashlib.md5()
    with open(path, "rb") as data:
        for block in iter(lambda: data.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()
def member(name, value):
    return f"<member><name>{name}</name><value><string>{value}</string></value></member>"
files = [(f"d{n}.bin", "1") for n in range(1, count + 1)] + [("Game.zip", "3")]
segments, lines = "", ""
for name, kind in files:
    path = os.path.join(www, name)
    digest = md5(path)
    segments += ("<value><struct>" + member("segmentTypeID", kind)
                 + member("fileSegmentMd5Hash", digest) + member("fileSegmentName", name)
                 + member("urlName", name) + member("fileSegmentSize", os.path.getsize(path))
                 + "</struct></value>")
    lines += f"{base}/{name}\n  out={name}\n  checksum=md5={digest}\n"
with open(manifest, "w") as out:
    out.write("<?xml version=\"1.0\"?><methodResponse><params><param><value><struct>"
              "<member><name>downloadInfo</name><value><struct><member><name>segmentList</name>"
              f"<value><array><data>{segments}</data></array></value></member></struct></value>"
              "</member></struct></value></param></params></methodResponse>")
with open(listing, "w") as out:
    out.write(lines)
PY

now() { date +%s.%N; }

ours() {
  local home=$work/home
  mkdir -p "$home"/{data,config,cache,run} "$work/download" "$work/games"
  chmod 700 "$home/run"
  local line
  line=$(HOME=$home XDG_DATA_HOME=$home/data XDG_CONFIG_HOME=$home/config \
    XDG_CACHE_HOME=$home/cache XDG_RUNTIME_DIR=$home/run \
    build/bench/whole_game_bench "$game" "$work/manifest.xml" "$work/download" \
    "$work/signers.pem" "$work/games" "$base")
  [[ -x "$work/games/Game.app/Contents/MacOS/Game" ]] || { echo "no playable bundle" >&2; exit 1; }
  rm -rf "$home" "$work/download" "$work/games"
  ours_download+=("${line%% *}")
  local rest=${line#* }
  ours_install+=("${rest%% *}")
}

peer() {
  aria2_unzip_round Game.zip Game
  peer_download+=("$peer_fetch")
  peer_install+=("$peer_unzip")
}

ours_download=() ours_install=() peer_download=() peer_install=()
for round in $(seq "$rounds"); do
  if ((round % 2)); then ours; peer; else peer; ours; fi
done

python3 - "$archive_size" "$count" "${ours_download[*]}" "${ours_install[*]}" \
  "${peer_download[*]}" "${peer_install[*]}" <<'PY'
import statistics, sys
archive, count = int(sys.argv[1]), int(sys.argv[2])
od, oi, pd, pi = ([float(v) for v in arg.split()] for arg in sys.argv[3:7])
ours = statistics.median(d + i for d, i in zip(od, oi))
peer = statistics.median(d + i for d, i in zip(pd, pi))
print(f"a game of 1 GiB ({count} data segments and a {archive / 2**20:.0f} MiB archive) over "
      f"loopback, then installed; {len(od)} rounds each (medians):")
print(f"  quaxel         download {statistics.median(od):6.2f} s  install {statistics.median(oi):6.2f} s  whole {ours:6.2f} s")
print(f"  aria2c+unzip   download {statistics.median(pd):6.2f} s  unzip   {statistics.median(pi):6.2f} s  whole {peer:6.2f} s")
print(f"  ratio quaxel / (aria2c -x4 + unzip): {ours / peer:.2f}   (goal <= 1.0)")
PY
