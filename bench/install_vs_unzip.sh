#!/usr/bin/env bash
# Compares a game installation by CInstallTask with `unzip -q`: builds a 1 GiB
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

python3 - "$work/game.zip" <<'PY'
import random, sys, zipfile
files, total = 2000, 1 << 30
size = total // files
rng = random.Random(36)
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED, compresslevel=1) as archive:
    entry = zipfile.ZipInfo("Game.app/Contents/MacOS/Game")
    entry.external_attr = 0o100755 << 16
    entry.create_system = 3
    archive.writestr(entry, b"#!/bin/sh\n")
    for index in range(files - 1):
        # Half noise, half repeated text: a game's mix of packed and plain data.
        data = rng.randbytes(size // 2) + (b"level data %d " % index) * (size // 2 // 16)
        entry = zipfile.ZipInfo("Game.app/Contents/Resources/data/%04d.bin" % index)
        entry.external_attr = 0o100644 << 16
        entry.create_system = 3
        entry.compress_type = zipfile.ZIP_DEFLATED
        archive.writestr(entry, data[:size])
PY
scripts/sign keygen "$work/bench.key" "$work/signers.pem" 2>/dev/null
scripts/sign sign "$work/bench.key" "$work/game.zip"

build/bench/install_bench "$work/game.zip" "$work/signers.pem" "$work"
