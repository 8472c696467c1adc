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

python3 - "$work/Addon.zip" <<'PY'
import random, sys, zipfile
files, total = 400, 200 << 20
size = total // files
rng = random.Random(45)
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED, compresslevel=1) as archive:
    entry = zipfile.ZipInfo("Addon.app/Contents/MacOS/Addon")
    entry.external_attr = 0o100755 << 16
    entry.create_system = 3
    archive.writestr(entry, b"#!/bin/sh\n")
    for index in range(files - 1):
        # Half noise, half repeated text.
        data = rng.randbytes(size // 2) + (b"addon data %d " % index) * (size // 2 // 14)
        entry = zipfile.ZipInfo("Addon.app/Contents/Resources/%03d.bin" % index)
        entry.external_attr = 0o100644 << 16
        entry.create_system = 3
        entry.compress_type = zipfile.ZIP_DEFLATED
        archive.writestr(entry, data[:size])
PY

build/bench/app_data_bench "$work/Addon.zip" "$work"
