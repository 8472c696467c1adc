#!/usr/bin/env python3
"""Writes a deflated zip holding one Name.app bundle: an executable program and
files of half noise, half repeated text (a game's mix of packed and plain
data), for the unpacking benchmarks.

With WRAP_ID the bundle is also a store's game of that wrap id: its
Info.plist and the strings table of its MonitorResources bundle, as the demo
store's games carry them, so that a client installs it as a game.

usage: make_bundle_zip.py OUTPUT NAME FILES TOTAL_BYTES SEED DATA_FOLDER [WRAP_ID]
"""
import os
import random
import sys
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "demo-store"))
from make_games import info_plist, strings_table  # noqa: E402


def add(archive, name, data, mode):
    entry = zipfile.ZipInfo(name)
    entry.external_attr = mode << 16
    entry.create_system = 3
    entry.compress_type = zipfile.ZIP_DEFLATED
    archive.writestr(entry, data)


def main():
    output, name, files, total, seed, folder = sys.argv[1:7]
    wrap_id = sys.argv[7] if len(sys.argv) > 7 else None
    files, total = int(files), int(total)
    size = total // files
    rng = random.Random(int(seed))
    with zipfile.ZipFile(output, "w", zipfile.ZIP_DEFLATED, compresslevel=1) as archive:
        add(archive, f"{name}.app/Contents/MacOS/{name}", b"#!/bin/sh\n", 0o100755)
        if wrap_id:
            add(archive, f"{name}.app/Contents/Info.plist",
                info_plist(f"com.quaxel.bench.{wrap_id}", name).encode(), 0o100644)
            strings = {"title": name, "build": "1", "wrapid": wrap_id, "siteId": "1",
                       "langId": "1", "downloadId": "_downloadId", "extData": "_extData"}
            add(archive, f"{name}.app/Contents/Resources/MonitorResources.bundle/Contents/"
                "Resources/Localizable.strings", strings_table(strings), 0o100644)
        prefix = f"{name}.app/Contents/Resources/{folder}".rstrip("/")
        width = len(str(files - 1))
        for index in range(files - 1):
            text = b"%s data %d " % (name.lower().encode(), index)
            data = rng.randbytes(size // 2) + text * (size // 2 // len(text) + 1)
            add(archive, f"{prefix}/{index:0{width}d}.bin", data[:size], 0o100644)


if __name__ == "__main__":
    main()
