#!/usr/bin/env python3
"""Fails when a source file includes from a floor, or a room, above its own.

Folders are floors, from the ground up; a file may include from its own floor
and any floor below. Floors on the same level (transfer and discovery) do not
include each other, so either can change without the other.

The big floors have rooms (sub-folders) with an order of their own, kept the
same way: a room includes from itself and the rooms below it, and rooms on
the same level never include each other (send/ and receive/, say). Every
source file of a floor with rooms lives in one of them.

Only the window's room may include GTK or WebKit, so that the `ondira` entry
never loads them.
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

ROOMS = {
    "transfer": {
        "crypto": 0,
        "channel": 1,
        "disk": 1,
        "progress": 2,
        "questions": 2,
        "trust": 2,
        "pairing": 3,
        "send": 4,
        "receive": 4,
    },
    "shell": {
        "common": 0,
        "headless": 1,
        "cli": 1,
        "window": 1,
        "entry": 2,
    },
}

# Headers of the desktop toolkit and the web view: the window's alone.
TOOLKIT_INCLUDE = re.compile(r'^\s*#\s*include\s+<(gtk|gdk|webkit2|webkit|JavaScriptCore|jsc)/', re.MULTILINE)
TOOLKIT_ROOM = ("shell", "window")

FULL_INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def room_of(floor: str, parts: tuple):
    """The room of a path inside `floor` (its parts below the floor), or None."""
    if floor not in ROOMS or len(parts) < 2:
        return None
    return parts[0]


def violations(root: pathlib.Path):
    for floor, level in FLOORS.items():
        for path in sorted((root / floor).glob("**/*")):
            if path.suffix not in (".h", ".cpp"):
                continue
            inside = path.relative_to(root / floor).parts
            own_room = room_of(floor, inside)
            if floor in ROOMS and path.parent.name != "assets":
                if own_room is None or own_room not in ROOMS[floor]:
                    yield f"{path.relative_to(root)} is in no room of {floor}/"
                    continue
            text = path.read_text(errors="replace")
            if TOOLKIT_INCLUDE.search(text) and (floor, own_room) != TOOLKIT_ROOM:
                yield f"{path.relative_to(root)} includes the desktop toolkit outside shell/window/"
            for include in FULL_INCLUDE.findall(text):
                target_parts = include.split("/")
                target = target_parts[0]
                if target not in FLOORS:
                    continue
                if target != floor:
                    if FLOORS[target] >= level:
                        yield f"{path.relative_to(root)} includes {target}/"
                    continue
                if floor not in ROOMS or own_room is None:
                    continue
                target_room = target_parts[1] if len(target_parts) > 2 else None
                rooms = ROOMS[floor]
                if target_room not in rooms:
                    yield f"{path.relative_to(root)} includes {include}, which is in no room"
                    continue
                if target_room == own_room:
                    continue
                if rooms[target_room] >= rooms[own_room]:
                    yield f"{path.relative_to(root)} includes {floor}/{target_room}/"


def main() -> int:
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
    found = list(violations(root))
    for line in found:
        print(line)
    print(f"{len(found)} include(s) against the floor order")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
