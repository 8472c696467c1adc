#!/usr/bin/env bash
# Compares CDownload with the curl command-line tool: serves a 1 GiB file
# (sparse, in a temporary folder) from nginx on a free loopback port, downloads
# it with both in the same run and prints the throughput ratio.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake -S . -B build -G Ninja >/dev/null # also picks up bench/ in an older build/
scripts/build normal download_bench >/dev/null

source bench/nginx_peer.sh
mkdir -p "$work/out"
truncate -s 1G "$work/www/big.bin"
start_nginx 1
url="http://127.0.0.1:$port/big.bin"

build/bench/download_bench "$url" "$work/out" \
  --benchmark_enable_random_interleaving=true
