#!/usr/bin/env bash
# Compares a game installation by CInstallTask with `unzip -oq`: builds a 1 GiB
# game archive of 2,000 files (one Name.app bundle, deflated), signs it with a
# key made for this run, installs it with both in the same run and prints the
# time ratio (build/bench/install_bench).
set -euo pipefail
cd "$(dirname "$0")/.."

command -v unzip >/dev/null || { echo "unzip is missing: run scripts/setup" >&2; exit 1; }

cmake -S . -B build -G Ninja >/dev/null # also picks up bench/ in an older build/
scripts/build normal install_bench >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

bench/make_bundle_zip.py "$work/game.zip" Game 2000 $((1 << 30)) 36 data
scripts/sign keygen "$work/bench.key" "$work/signers.pem" 2>/dev/null
scripts/sign sign "$work/bench.key" "$work/game.zip"

build/bench/install_bench "$work/game.zip" "$work/signers.pem" "$work"
