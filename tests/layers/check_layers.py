#!/usr/bin/env python3
"""Checks that the include lines of src/ keep the layers of the build.

Each folder of src/ is a layer; src/CMakeLists.txt lists them from the bottom
up (QUAXEL_LAYERS). An `#include "<folder>/..."` line is an arrow from the
including file's folder to <folder>. The check fails on
  - an arrow to a folder at or above the including folder's place in the list,
  - a folder of src/ with sources that the list does not name,
  - an arrow to a folder that the including folder's targets do not link,
    directly or through what they link (the links file CMake writes,
    cmake/QuaxelLayers.cmake), so every dependency is declared.

  check_layers.py --src <src folder> --layers "<a;b;...>" --links <file>
"""

import argparse
import re
import sys
from pathlib import Path

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"/]+)/[^"]*"')
SOURCE_SUFFIXES = {".h", ".hpp", ".c", ".cc", ".cpp", ".in"}


def read_links(path):
    links = {}
    for line in Path(path).read_text().splitlines():
        if ":" not in line:
            continue
        folder, reached = line.split(":", 1)
        links[folder.strip()] = set(reached.split())
    return links


def arrows(src):
    """Yields (file, line number, from folder, to folder) for each include
    line of a file under src/ that names another folder of src/."""
    folders = {entry.name for entry in src.iterdir() if entry.is_dir()}
    for path in sorted(src.rglob("*")):
        if path.suffix not in SOURCE_SUFFIXES or not path.is_file():
            continue
        origin = path.relative_to(src).parts
        if len(origin) < 2:
            continue  # a file of src/ itself (generated headers' templates)
        with path.open(encoding="utf-8", errors="replace") as text:
            for number, line in enumerate(text, 1):
                match = INCLUDE.match(line)
                if match and match.group(1) in folders and match.group(1) != origin[0]:
                    yield path, number, origin[0], match.group(1)


def check(src, layers, links):
    src = Path(src)
    rank = {layer: place for place, layer in enumerate(layers)}
    failures = []
    for folder in sorted(entry.name for entry in src.iterdir() if entry.is_dir()):
        has_sources = any(p.suffix in SOURCE_SUFFIXES for p in (src / folder).rglob("*"))
        if has_sources and folder not in rank:
            failures.append(f"src/{folder}/ is no layer: add it to QUAXEL_LAYERS in "
                            "src/CMakeLists.txt")
    for path, number, origin, target in arrows(src):
        where = f"{path.relative_to(src.parent)}:{number}"
        if origin not in rank or target not in rank:
            continue  # reported above
        if rank[target] > rank[origin]:
            failures.append(f"{where}: {origin} includes {target}, a layer above it "
                            f"(QUAXEL_LAYERS: {' '.join(layers)})")
        elif target not in links.get(origin, set()):
            failures.append(f"{where}: {origin} includes {target} but does not link it; "
                            f"declare the dependency in src/{origin}/CMakeLists.txt")
    return failures


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--src", required=True)
    parser.add_argument("--layers", required=True, help="the layers, separated by ';' or spaces")
    parser.add_argument("--links", required=True)
    options = parser.parse_args()
    layers = options.layers.replace(";", " ").split()
    failures = check(options.src, layers, read_links(options.links))
    for failure in failures:
        print(failure)
    if failures:
        print(f"FAIL: {len(failures)} include line(s) against the layers")
        return 1
    print(f"PASS: every include arrow of {options.src} keeps the layers {' '.join(layers)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
