#!/usr/bin/env bash
# Compares the unpacking of a 200 MB add-on package along the app-data
# download handler's path with `unzip -oq`: builds the package (one
# Name.app bundle of 400 files, deflated), unpacks it with both in the same
# run and prints the time ratio (build/bench/app_data_bench).
set -euo pipefail
cd "$(dirname "$0")/.."

command -v unzip >/dev/null || { echo "unzip is missing: run scripts/setup" >&2; exit 1; }

cmake -S . -B build -G Ninja >/dev/null
scripts/build normal app_data_bench >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

bench/make_bundle_zip.py "$work/Addon.zip" Addon 400 $((200 << 20)) 45 ""

build/bench/app_data_bench "$work/Addon.zip" "$work"
