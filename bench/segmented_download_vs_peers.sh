#!/usr/bin/env bash
# Compares the segmented download engine with aria2c and curl: nginx on a free
# loopback port serves a game of 8 segments of 128 MiB (sparse files in a
# temporary folder); in the same run the download manager fetches the set (MD5
# of every segment checked), aria2c fetches each file with 4 connections and
# its MD5 checked, and one curl process fetches all eight, then md5sum checks
# them. Prints MB/s of each and the ratios engine/aria2c and engine/curl.
set -euo pipefail
cd "$(dirname "$0")/.."

command -v aria2c >/dev/null || { echo "aria2c is missing: run scripts/setup" >&2; exit 1; }

cmake -S . -B build -G Ninja >/dev/null # also picks up bench/ in an older build/
scripts/build normal segmented_download_bench >/dev/null

segments=8
segment_mib=128
game=F900T1L1

source bench/nginx_peer.sh
mkdir -p "$work/www/$game" "$work/home"
for n in $(seq "$segments"); do
  truncate -s "${segment_mib}M" "$work/www/$game/s$n.bin"
done
start_nginx 4
base="http://127.0.0.1:$port/$game"

# Every segment holds the same bytes: one digest serves them all.
md5=$(md5sum "$work/www/$game/s1.bin" | cut -d' ' -f1)
size=$((segment_mib * 1024 * 1024))
total_mb=$((segments * segment_mib * 1048576 / 1000000))

# The manifest the game service would send.
python3 - "$segments" "$size" "$md5" >"$work/manifest.xml" <<'PY'
import sys
count, size, md5 = int(sys.argv[1]), sys.argv[2], sys.argv[3]
def member(name, value):
    return f"<member><name>{name}</name><value><string>{value}</string></value></member>"
segments = "".join(
    "<value><struct>" + member("segmentTypeID", "3" if n == count else "1")
    + member("fileSegmentMd5Hash", md5) + member("fileSegmentName", f"s{n}.bin")
    + member("urlName", f"s{n}.bin") + member("fileSegmentSize", size) + "</struct></value>"
    for n in range(1, count + 1))
print("<?xml version=\"1.0\"?><methodResponse><params><param><value><struct>"
      "<member><name>downloadInfo</name><value><struct><member><name>segmentList</name>"
      f"<value><array><data>{segments}</data></array></value></member></struct></value></member>"
      "</struct></value></param></params></methodResponse>")
PY

seconds() { python3 -c "import time; print(time.monotonic())"; }
rate() { python3 -c "print(f'{$total_mb / $1:.1f}')"; }

# The engine, in a home of its own.
mkdir -p "$work/engine"
engine=$(HOME="$work/home" XDG_DATA_HOME="$work/home/data" XDG_CONFIG_HOME="$work/home/config" \
  XDG_CACHE_HOME="$work/home/cache" XDG_RUNTIME_DIR="$work/home/run" \
  build/bench/segmented_download_bench "$game" "$work/manifest.xml" "$work/engine" "$base")
engine_seconds=${engine% *}
[[ "${engine#* }" == 0 ]] || { echo "the engine's download failed: ${engine#* }" >&2; exit 1; }
rm -rf "$work/engine"

# aria2c: four connections per file, the MD5 checked per file.
mkdir -p "$work/aria2"
start=$(seconds)
for n in $(seq "$segments"); do
  aria2c --quiet=true -x4 -s4 --file-allocation=none --allow-overwrite=true \
    --checksum="md5=$md5" --dir="$work/aria2" --out="s$n.bin" "$base/s$n.bin"
done
aria2_seconds=$(python3 -c "import time; print(time.monotonic() - $start)")
rm -rf "$work/aria2"

# curl: one process for the eight files, then md5sum.
mkdir -p "$work/curl"
start=$(seconds)
args=()
for n in $(seq "$segments"); do args+=(--output "$work/curl/s$n.bin" "$base/s$n.bin"); done
curl --silent --fail "${args[@]}"
(cd "$work/curl" && for n in $(seq "$segments"); do echo "$md5  s$n.bin"; done | md5sum --quiet -c -)
curl_seconds=$(python3 -c "import time; print(time.monotonic() - $start)")
rm -rf "$work/curl"

engine_rate=$(rate "$engine_seconds")
aria2_rate=$(rate "$aria2_seconds")
curl_rate=$(rate "$curl_seconds")
echo "segmented download of $segments x $segment_mib MiB over loopback, MD5 checked:"
printf '  engine  %8s MB/s\n  aria2c  %8s MB/s\n  curl    %8s MB/s\n' \
  "$engine_rate" "$aria2_rate" "$curl_rate"
python3 -c "print(f'  ratio engine/aria2c {$engine_rate / $aria2_rate:.2f}, engine/curl {$engine_rate / $curl_rate:.2f}')"
