#!/usr/bin/env python3
"""Builds the demo store's games into a folder that store.py serves (--root).

Four games, each a zip installer of one Name.app bundle:
  F1001T1L1   a single-segment game
  F1002T1L1   a multi-segment game (two data segments and the installer
              entry) whose name holds non-ASCII text and markup
  F1003T1L1   a single-segment game at build 2; build 1 is kept as
              builds/F1003T1L1_b1.zip and the update list offers build 2
  F51002T1L1  a special tool (family 51xxx)
a later build 2 of F1001T1L1 in builds/F1001T1L1_b2/ (served and offered as
an update once the store publishes it, see LATER_BUILDS), and beside them
covers/<id>.png, Stub_s1_l1_v<version>.zip (the client's
update package), the app-data packages and store.json, the catalogue store.py
answers from.

The app-data packages in appdata/: DemoAddon.zip (an add-on of files),
DemoAddonApp.zip (an add-on application DemoAddonApp.app whose program, signed
beside itself, records its arguments like a game), DemoPlugins.zip (the
plug-ins: one signed bundle), Hostile.zip (entries that climb out of their
folder), Corrupt.zip (cut in half), NotAZip.zip and readme.txt (no zip).
The page-resource bundles in assets/ (see build_assets).

Every installer, the update package and the add-on are signed with
scripts/sign. The signing key is a demo key used for nothing else: it is made
in <out>/keys/ on the first run (or taken from --key), and its public key is
written to <out>/keys/installer-signers.pem, the file the client's signer
setting points at for the demo.

A game's executable appends {"game": <wrap id>, "args": [...]} as one JSON line
to $QUAXEL_DEMO_GAME_LOG (when set), then stays while the hold file
$QUAXEL_DEMO_GAME_HOLD exists. With --tarnwick LIB every bundle carries LIB as
Contents/Frameworks/libtarnwick.so.1, and the game sends "<wrap id> is running"
through it to Quaxel's page, and "<wrap id> has stopped" as it ends; the page
shows them with the game's name. A bundle's cover is named in its strings
table without its type, as Quaxel looks it up ("cover", then cover.jpg).

Usage: make_games.py OUT [--key PRIVATE.pem] [--version 2.0.0.0] [--tarnwick LIB]
"""

import argparse
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zipfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
SIGN = os.path.join(HERE, "..", "scripts", "sign")
PUBLISH_DATE = 1767225600

GAME_SCRIPT = r'''#!/bin/sh
# Demo game: records how it was started, then runs while the hold file exists.
if [ -n "${QUAXEL_DEMO_GAME_LOG:-}" ]; then
  python3 -c 'import json, sys
with open(sys.argv[1], "a", encoding="utf-8") as log:
    log.write(json.dumps({"game": sys.argv[2], "args": sys.argv[3:]}) + "\n")' \
    "$QUAXEL_DEMO_GAME_LOG" "@WRAPID@" "$@"
fi
# A game built with Tarnwick tells Quaxel's page, by its wrap id, that it runs,
# and that it has stopped when it ends.
tarnwick="$(cd "$(dirname "$0")/../Frameworks" 2>/dev/null && pwd)/libtarnwick.so.1"
tell_page() {
  [ -f "$tarnwick" ] || return 0
  # A library built with the sanitizers needs their runtimes loaded first.
  LD_PRELOAD="${QUAXEL_DEMO_GAME_PRELOAD:-${LD_PRELOAD:-}}" ASAN_OPTIONS=detect_leaks=0 \
    python3 -c 'import ctypes, sys
sys.exit(ctypes.CDLL(sys.argv[1]).sendDataToContent(sys.argv[2].encode()))' \
    "$tarnwick" "$1" || true
}
tell_page "@WRAPID@ is running"
while [ -n "${QUAXEL_DEMO_GAME_HOLD:-}" ] && [ -e "$QUAXEL_DEMO_GAME_HOLD" ]; do
  sleep 0.1
done
# The game tells the page that it has stopped, however it ran: the page shows
# it as playing until then. The game is over at once; the message follows on
# its own (a library built with the sanitizers takes long to load).
tell_page "@WRAPID@ has stopped" </dev/null >/dev/null 2>&1 &
'''

GAMES = [
    {"wrappingID": "F1001T1L1", "name": "Demo Puzzle", "bundle": "DemoPuzzle", "build": "1",
     "colour": (40, 120, 200)},
    {"wrappingID": "F1002T1L1", "name": "Caf\u00e9 Cr\u00e8me Bistro\u2122",
     "bundle": "CafeBistro", "build": "1", "colour": (200, 120, 40), "data_segments": 2},
    {"wrappingID": "F1003T1L1", "name": "Star Rally", "bundle": "StarRally", "build": "2",
     "colour": (60, 160, 60), "older_build": "1"},
    {"wrappingID": "F51002T1L1", "name": "Demo Tool", "bundle": "DemoTool", "build": "1",
     "colour": (120, 120, 120)},
]


def png(width, height, rgb):
    """A PNG image of one colour with a darker diagonal."""
    rows = []
    for y in range(height):
        row = bytearray([0])
        for x in range(width):
            row += bytes(c // 2 for c in rgb) if abs(x - y) < 3 else bytes(rgb)
        rows.append(bytes(row))

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(b"".join(rows))) + chunk(b"IEND", b""))


def xml_text(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def info_plist(identifier, executable):
    return f'''<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>CFBundleIdentifier</key>
	<string>{xml_text(identifier)}</string>
	<key>CFBundleExecutable</key>
	<string>{xml_text(executable)}</string>
</dict>
</plist>
'''


def strings_table(values):
    """A strings file ("key" = "value"; lines) in UTF-16 with a byte-order mark."""
    def quoted(text):
        return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'
    lines = "".join(f"{quoted(k)} = {quoted(v)};\n" for k, v in values.items())
    return lines.encode("utf-16")


# The game-side library games carry in their bundle's Frameworks folder
# (--tarnwick); none by default.
TARNWICK = None


def bundle_files(game, build):
    """(path in the zip, bytes, mode) of the game's Name.app bundle."""
    app = game["bundle"] + ".app/Contents/"
    exe = game["bundle"]
    strings = {"title": game["name"], "build": build, "wrapid": game["wrappingID"],
               "siteId": "1", "langId": "1", "downloadId": "_downloadId",
               "extData": "_extData", "80x80": "cover"}
    resources = app + "Resources/MonitorResources.bundle/Contents/Resources/"
    return [
        (app + "Info.plist",
         info_plist("com.quaxel.demo." + game["wrappingID"], exe).encode(), 0o644),
        (app + "MacOS/" + exe,
         GAME_SCRIPT.replace("@WRAPID@", game["wrappingID"]).encode(), 0o755),
        (resources + "Localizable.strings", strings_table(strings), 0o644),
        # Quaxel asks for the cover as a JPEG; the browser reads the picture by
        # its content.
        (resources + "cover.jpg", png(80, 80, game["colour"]), 0o644),
    ] + ([(app + "Frameworks/libtarnwick.so.1", TARNWICK, 0o755)] if TARNWICK else [])


def write_zip(path, files):
    """A zip of the files, with directory entries, keeping their Unix modes."""
    directories = sorted({name[:i + 1] for name, _, _ in files
                          for i, c in enumerate(name) if c == "/"})
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
        for directory in directories:
            entry = zipfile.ZipInfo(directory, (2026, 1, 1, 0, 0, 0))
            entry.external_attr = (0o40755 << 16) | 0x10
            entry.create_system = 3
            archive.writestr(entry, b"")
        for name, data, mode in files:
            entry = zipfile.ZipInfo(name, (2026, 1, 1, 0, 0, 0))
            entry.external_attr = (0o100000 | mode) << 16
            entry.create_system = 3
            entry.compress_type = zipfile.ZIP_DEFLATED
            archive.writestr(entry, data)


def sign(key, paths):
    subprocess.run([SIGN, "sign", key, *paths], check=True)


def demo_key(out, key):
    """The private key to sign with; makes the demo key pair when none is given."""
    keys = os.path.join(out, "keys")
    os.makedirs(keys, exist_ok=True)
    public = os.path.join(keys, "installer-signers.pem")
    if key is None:
        key = os.path.join(keys, "demo-signing.pem")
        if not os.path.exists(key):
            subprocess.run([SIGN, "keygen", key, public], check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if not os.path.exists(public):
        subprocess.run(["openssl", "pkey", "-in", key, "-pubout", "-out", public], check=True)
    return key


def build_game(out, game, signed):
    folder = os.path.join(out, game["wrappingID"])
    if os.path.isdir(folder):
        shutil.rmtree(folder)
    os.makedirs(folder)
    installer_name = game["bundle"] + "_Setup.zip"
    for index in range(game.get("data_segments", 0)):
        # Data segments come first in name order; the installer entry is last.
        name = f"{game['bundle']}_Data{index + 1}.bin"
        with open(os.path.join(folder, name), "wb") as f:
            f.write(bytes((index * 37 + i) % 251 for i in range(4096 * (index + 1))))
        signed.append(os.path.join(folder, name))
        installer_name = game["bundle"] + "_Setup_z.zip"
    installer = os.path.join(folder, installer_name)
    write_zip(installer, bundle_files(game, game["build"]))
    signed.append(installer)
    if "older_build" in game:
        older = os.path.join(out, "builds", f"{game['wrappingID']}_b{game['older_build']}.zip")
        os.makedirs(os.path.dirname(older), exist_ok=True)
        write_zip(older, bundle_files(game, game["older_build"]))
        signed.append(older)
    covers = os.path.join(out, "covers")
    os.makedirs(covers, exist_ok=True)
    with open(os.path.join(covers, game["wrappingID"] + ".png"), "wb") as f:
        f.write(png(160, 120, game["colour"]))


STUB_SCRIPT = r'''#!/bin/sh
# Demo update stub: records its arguments and the files beside its parameter
# file (the client renames RenameMe.txt before it starts the stub).
if [ -n "${QUAXEL_DEMO_STUB_LOG:-}" ]; then
  resources="$(dirname "$0")/../Resources"
  { echo "args: $*"; ls "$resources"; } > "$QUAXEL_DEMO_STUB_LOG.part" &&
    mv "$QUAXEL_DEMO_STUB_LOG.part" "$QUAXEL_DEMO_STUB_LOG"
fi
'''


def build_stub(out, version, signed):
    """The self-update package: Stub.app, whose program the client starts."""
    path = os.path.join(out, f"Stub_s1_l1_v{version}.zip")
    write_zip(path, [
        ("Stub.app/Contents/Info.plist", info_plist("com.quaxel.update.stub", "Stub").encode(),
         0o644),
        ("Stub.app/Contents/MacOS/Stub", STUB_SCRIPT.encode(), 0o755),
        ("Stub.app/Contents/Resources/RenameMe.txt", b"update parameters\n", 0o644),
    ])
    signed.append(path)


ADDON_APP = "DemoAddonApp"


def build_addon(out, key, signed):
    """The app-data packages under appdata/: add-ons, the plug-ins and bad ones."""
    folder = os.path.join(out, "appdata")
    if os.path.isdir(folder):
        shutil.rmtree(folder)
    os.makedirs(folder)
    path = os.path.join(folder, "DemoAddon.zip")
    metadata = json.dumps({"name": "DemoAddon", "version": "1.0", "for": "F1001T1L1"})
    write_zip(path, [("DemoAddon.bundle/metadata", metadata.encode(), 0o644),
                     ("DemoAddon.bundle/content/readme.txt", b"A demo add-on.\n", 0o644)])
    signed.append(path)
    write_zip(os.path.join(folder, ADDON_APP + ".zip"), signed_files(key, addon_app_files()))
    plugin = json.dumps({"name": "DemoPlugin", "version": "1.0"}).encode()
    write_zip(os.path.join(folder, "DemoPlugins.zip"),
              signed_files(key, [("DemoPlugin.bundle/metadata", plugin, 0o644)]))
    # Entries that would land outside the folder they are unpacked into.
    write_hostile_zip(os.path.join(folder, "Hostile.zip"))
    whole = os.path.join(folder, "Corrupt.zip")
    write_zip(whole, [("Corrupt/readme.txt", b"x" * 4096, 0o644)])
    with open(whole, "rb") as f:
        data = f.read()
    with open(whole, "wb") as f:
        f.write(data[:len(data) // 2])
    with open(os.path.join(folder, "NotAZip.zip"), "wb") as f:
        f.write(b"This is no zip archive.\n")
    with open(os.path.join(folder, "readme.txt"), "wb") as f:
        f.write(b"A package that is no zip.\n")


def addon_app_files():
    """An add-on application: its program records how it was started."""
    app = ADDON_APP + ".app/Contents/"
    return [(app + "Info.plist", info_plist("com.quaxel.demo.addon", ADDON_APP).encode(), 0o644),
            (app + "MacOS/" + ADDON_APP, GAME_SCRIPT.replace("@WRAPID@", ADDON_APP).encode(),
             0o755)]


def signed_files(key, files):
    """The files with a ".sig" beside each, made with the signing key."""
    result = list(files)
    with tempfile.TemporaryDirectory() as scratch:
        for index, (name, data, _) in enumerate(files):
            plain = os.path.join(scratch, str(index))
            with open(plain, "wb") as f:
                f.write(data)
            sign(key, [plain])
            with open(plain + ".sig", "rb") as f:
                result.append((name + ".sig", f.read(), 0o644))
    return result


def write_hostile_zip(path):
    with zipfile.ZipFile(path, "w") as archive:
        archive.writestr("Hostile/readme.txt", b"inside\n")
        archive.writestr("../escaped.txt", b"outside\n")
        archive.writestr("/tmp/quaxel-absolute.txt", b"outside\n")


ASSET_MARKER_PAGE = """<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Quaxel</title></head><body>
<p id="marker">Page resources from the store's bundle</p>
<script>
window.addEventListener("load", function () {
  window.external.javascriptToNative(JSON.stringify(
      {action: "qorLog", params: {message: "page resource bundle marker shown"}}));
});
</script></body></html>
"""


def build_assets(out, key):
    """Page-resource bundles under assets/, picked by the manifest's switch
    asset_bundle=NAME: marker.zip (a page that logs its marker; signed),
    unsigned.zip (the same, no signature), altered.zip (marker.zip's
    signature over other bytes) and hostile.zip (signed, with an entry that
    climbs out of the folder it is unpacked into)."""
    folder = os.path.join(out, "assets")
    if os.path.isdir(folder):
        shutil.rmtree(folder)
    os.makedirs(folder)
    page = "default/en_US/"
    marker = [(page + "index.html", ASSET_MARKER_PAGE.encode(), 0o644),
              (page + "bundle.txt", b"from the bundle\n", 0o644)]
    write_zip(os.path.join(folder, "marker.zip"), marker)
    write_zip(os.path.join(folder, "unsigned.zip"), marker)
    write_zip(os.path.join(folder, "altered.zip"),
              marker + [(page + "extra.js", b"alert('not signed');\n", 0o644)])
    with zipfile.ZipFile(os.path.join(folder, "hostile.zip"), "w") as archive:
        archive.writestr(page + "index.html", ASSET_MARKER_PAGE)
        archive.writestr("../escaped.txt", b"outside\n")
    sign(key, [os.path.join(folder, "marker.zip"), os.path.join(folder, "hostile.zip")])
    shutil.copyfile(os.path.join(folder, "marker.zip.sig"),
                    os.path.join(folder, "altered.zip.sig"))


# A newer build the store publishes only when told to (store.py's publish
# switch): until then the game service serves the game's first build, so a
# user can install it and be offered the newer one later. Each later build
# lies in builds/<wrap id>_b<build>/ as a game folder of its own.
LATER_BUILDS = [{"wrappingID": "F1001T1L1", "build": "2", "publishDate": PUBLISH_DATE + 86400}]


def build_later_builds(out, signed):
    """The later builds' folders; their catalogue entries by wrap id."""
    later = {}
    for entry in LATER_BUILDS:
        game = next(g for g in GAMES if g["wrappingID"] == entry["wrappingID"])
        folder = f"builds/{game['wrappingID']}_b{entry['build']}"
        path = os.path.join(out, folder)
        if os.path.isdir(path):
            shutil.rmtree(path)
        os.makedirs(path)
        installer = os.path.join(path, game["bundle"] + "_Setup.zip")
        write_zip(installer, bundle_files(game, entry["build"]))
        signed.append(installer)
        later[game["wrappingID"]] = {"folder": folder, "update": {
            "wrappingID": game["wrappingID"], "buildNumber": entry["build"],
            "publishDate": entry["publishDate"],
            "description": f"Build {entry['build']} of {game['name']}",
            "gameType": "FULL", "dataLossFlag": "0"}}
    return later


def catalogue(version):
    games = [{"wrappingID": g["wrappingID"], "name": g["name"], "build": g["build"]}
             for g in GAMES]
    updates = [{"wrappingID": g["wrappingID"], "buildNumber": g["build"],
                "publishDate": PUBLISH_DATE, "description": f"Build {g['build']} of {g['name']}",
                "gameType": "FULL", "dataLossFlag": "0"}
               for g in GAMES if "older_build" in g]
    # The demo account owns the games of two earlier purchases.
    return {"games": games, "updates": updates,
            "purchases": {"P1": ["F1002T1L1"], "P2": ["F1003T1L1"]},
            "owned": {"demo@example.com": ["P1", "P2"]}, "client_version": version}


def main(argv=None):
    parser = argparse.ArgumentParser(description="Build and sign the demo store's games")
    parser.add_argument("out")
    parser.add_argument("--key", help="private signing key (default: the demo key in OUT/keys)")
    parser.add_argument("--version", default="2.0.0.0", help="the client update's version")
    parser.add_argument("--tarnwick", help="libtarnwick.so to put into every game's bundle")
    args = parser.parse_args(argv)
    global TARNWICK
    if args.tarnwick:
        with open(args.tarnwick, "rb") as f:
            TARNWICK = f.read()
    os.makedirs(args.out, exist_ok=True)
    key = demo_key(args.out, args.key)
    signed = []
    for game in GAMES:
        build_game(args.out, game, signed)
    later_builds = build_later_builds(args.out, signed)
    build_stub(args.out, args.version, signed)
    build_addon(args.out, key, signed)
    sign(key, signed)
    build_assets(args.out, key)
    with tempfile.NamedTemporaryFile("w", dir=args.out, delete=False, encoding="utf-8") as f:
        json.dump(dict(catalogue(args.version), later_builds=later_builds), f, indent=1,
                  ensure_ascii=False)
    os.replace(f.name, os.path.join(args.out, "store.json"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
