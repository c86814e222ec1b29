#!/usr/bin/python3
"""The product's includes go down the layers and never round in a cycle.

Reads every #include "..." of framework/, formats/, dialogs/ and app/ under
the source tree given (default: the one holding this script). A unit is a
header with its source file; the check fails on an include of a room that
the including room may not use, on a header it cannot find, and on any
cycle between units.
"""
import pathlib
import re
import sys

# Each room and the rooms below it that it may include.
ROOMS = {
    "rtl": set(),
    "platform": {"rtl"},
    "graphics": {"rtl", "platform"},
    "jpeg": {"rtl", "platform", "graphics"},
    "forms": {"rtl", "platform", "graphics", "jpeg"},
    "formats": {"rtl", "platform", "graphics", "jpeg"},
    "dialogs": {"rtl", "platform", "graphics", "jpeg", "forms", "formats"},
    "app": {"rtl", "platform", "graphics", "jpeg", "forms", "formats", "dialogs"},
}
# Written by the build, not kept in the tree.
GENERATED = {"version_record.inc", "xdg-shell-client-protocol.h"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def room_of(root, path):
    parts = path.relative_to(root).parts
    return parts[1] if parts[0] == "framework" else parts[0]


def product_files(root):
    for top in ("framework", "formats", "dialogs", "app"):
        for path in sorted((root / top).rglob("*")):
            if path.suffix in (".h", ".cpp") and path.is_file():
                yield path


def find_cycle(edges):
    """One cycle of units as a list (first unit repeated at the end), or None."""
    state = {}
    for start in sorted(edges):
        if start in state:
            continue
        state[start] = "open"
        stack = [(start, iter(sorted(edges[start])))]
        path = [start]
        while stack:
            unit, targets = stack[-1]
            target = next(targets, None)
            if target is None:
                state[unit] = "done"
                stack.pop()
                path.pop()
            elif state.get(target) == "open":
                return path[path.index(target):] + [target]
            elif target not in state:
                state[target] = "open"
                stack.append((target, iter(sorted(edges.get(target, ())))))
                path.append(target)
    return None


def check(root):
    files = list(product_files(root))
    headers = {}
    problems = []
    for path in files:
        if path.suffix == ".h":
            if path.name in headers:
                problems.append(f"{path.relative_to(root)}: a second header of that name "
                                f"({headers[path.name].relative_to(root)})")
            headers[path.name] = path
    unit = lambda path: str(path.relative_to(root).with_suffix(""))
    edges = {}
    for path in files:
        room = room_of(root, path)
        if room not in ROOMS:
            problems.append(f"{path.relative_to(root)}: in no known room ({room})")
            continue
        targets = edges.setdefault(unit(path), set())
        for name in INCLUDE.findall(path.read_text(encoding="utf-8")):
            if name in GENERATED:
                continue
            header = headers.get(pathlib.PurePath(name).name)
            if header is None:
                problems.append(f"{path.relative_to(root)}: includes {name}, which is no product header")
                continue
            target_room = room_of(root, header)
            if target_room != room and target_room not in ROOMS[room]:
                problems.append(f"{path.relative_to(root)}: includes {name}: {room} may not include {target_room}")
            if unit(header) != unit(path):
                targets.add(unit(header))
    cycle = find_cycle(edges)
    if cycle:
        problems.append("include cycle: " + " -> ".join(cycle))
    return problems


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent)
    problems = check(root.resolve())
    for problem in problems:
        print(problem, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
