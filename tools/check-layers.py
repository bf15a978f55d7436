#!/usr/bin/env python3
"""Fails when the own code includes upward across its layers.

The layers are build targets, each compiled with only the include folders of the layers below it
(cmake/Layers.cmake), so most upward includes do not build. Two ways around that remain, because a
quoted include also searches the including file's own folder: a path that climbs out of it ("../")
and a path into a subfolder. This check refuses both, and every quoted include that names a header
of a higher layer.
"""
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent

# Lowest first; each layer may include its own headers and those of the layers before it.
LAYERS = [("state", "core/state"), ("link", "link"), ("core", "core"), ("editor", "editor")]

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.MULTILINE)


def headers_of(folder):
    return {path.name for path in (ROOT / folder).iterdir() if path.suffix == ".h"}


def main():
    owners = {}
    for rank, (_, folder) in enumerate(LAYERS):
        for name in headers_of(folder):
            owners[name] = rank

    faults = []
    for rank, (layer, folder) in enumerate(LAYERS):
        for source in sorted((ROOT / folder).iterdir()):
            if source.suffix not in (".h", ".cpp"):
                continue
            for included in INCLUDE.findall(source.read_text(encoding="utf-8")):
                where = f"{source.relative_to(ROOT)}: \"{included}\""
                if "/" in included:
                    faults.append(f"{where} names a folder; layers include by file name only")
                elif owners.get(included, rank) > rank:
                    faults.append(f"{where} belongs to a higher layer than {layer}")
                elif included not in owners:
                    faults.append(f"{where} is no header of the layers")

    for fault in faults:
        print(fault, file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
