#!/usr/bin/env python3
"""Fails when a source file includes from a floor above its own.

Folders are floors, from the ground up; a file may include from its own floor
and any floor below. Floors on the same level (transfer and discovery) do not
include each other, so either can change without the other.
"""
import pathlib
import re
import sys

FLOORS = {
    "core": 0,
    "platform": 1,
    "store": 2,
    "transfer": 3,
    "discovery": 3,
    "desktop": 4,
    "app": 5,
    "shell": 6,
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z_]+)/', re.MULTILINE)


def violations(root: pathlib.Path):
    for floor, level in FLOORS.items():
        for path in sorted((root / floor).glob("**/*")):
            if path.suffix not in (".h", ".cpp"):
                continue
            for target in INCLUDE.findall(path.read_text(errors="replace")):
                if target not in FLOORS or target == floor:
                    continue
                if FLOORS[target] >= level:
                    yield f"{path.relative_to(root)} includes {target}/"


def main() -> int:
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
    found = list(violations(root))
    for line in found:
        print(line)
    print(f"{len(found)} include(s) against the floor order")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
