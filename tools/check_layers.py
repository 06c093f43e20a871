#!/usr/bin/env python3
"""Fails when an #include "..." runs upward or crosswise between areas.

Usage: check_layers.py [--loops] [SOURCE_DIR]   (default: the folder above this script)

The areas and what each builds on are read from layers.txt at the top of the
source tree. Every C and C++ file outside tests/, bench/ and build folders must
belong to an area. With --loops it also reports files of one area that
include each other (a header and its source count as one unit), directly or
round a longer loop.
"""
import os
import re
import sys

SOURCE_SUFFIXES = (".c", ".cc", ".cpp", ".h", ".hpp")
SKIPPED_TOP = ("tests", "bench")
INCLUDE_RE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


class LayerFileError(Exception):
    pass


def read_layers(path):
    """Returns (uses, exceptions): uses maps area -> areas it builds on, in
    file order; exceptions is a list of (from, to) paths (area, folder or file)."""
    uses = {}
    exceptions = []
    in_exceptions = False
    with open(path, encoding="utf-8") as f:
        for number, raw in enumerate(f, 1):
            line = raw.split("#", 1)[0].strip()
            if not line:
                continue
            if line == "[exceptions]":
                in_exceptions = True
                continue
            if in_exceptions:
                parts = [p.strip() for p in line.split("->")]
                if len(parts) != 2 or not all(parts):
                    raise LayerFileError(f"{path}:{number}: expected 'FROM -> TO'")
                exceptions.append((parts[0], parts[1]))
                continue
            if ":" not in line:
                raise LayerFileError(f"{path}:{number}: expected 'AREA: AREAS BELOW'")
            area, below = line.split(":", 1)
            area = area.strip()
            if area in uses:
                raise LayerFileError(f"{path}:{number}: {area} is listed twice")
            for lower in below.split():
                if lower not in uses:
                    raise LayerFileError(
                        f"{path}:{number}: {area} builds on {lower}, which is not listed above it")
            uses[area] = below.split()
    return uses, exceptions


def reachable(uses):
    """area -> every area it may include (itself and all below it)."""
    closure = {}
    for area in uses:  # file order is bottom up, so lower areas are done
        allowed = {area}
        for lower in uses[area]:
            allowed |= closure[lower]
        closure[area] = allowed
    return closure


def area_of(path, uses):
    """The area of a file: the file itself when listed, else its folder."""
    if path in uses:
        return path
    folder = os.path.dirname(path)
    return folder if folder in uses else None


def covers(pattern, path):
    return path == pattern or path.startswith(pattern.rstrip("/") + "/") and \
        "/" not in path[len(pattern.rstrip("/")) + 1:]


def excepted(exceptions, source, target):
    return any((source == a or covers(a, source)) and (target == b or covers(b, target))
               for a, b in exceptions)


def source_files(top):
    for folder, dirs, files in os.walk(top):
        rel = os.path.relpath(folder, top)
        if rel == ".":
            dirs[:] = [d for d in dirs
                       if not d.startswith(".") and not d.startswith("build") and d not in SKIPPED_TOP]
        for name in files:
            if name.endswith(SOURCE_SUFFIXES):
                yield os.path.normpath(os.path.join(rel, name))


def resolve(top, including, name):
    for candidate in (name, os.path.join("include", name),
                      os.path.join(os.path.dirname(including), name)):
        candidate = os.path.normpath(candidate)
        if os.path.isfile(os.path.join(top, candidate)):
            return candidate
    return None


def unit_of(path):
    return os.path.splitext(path)[0]


def find_loops(edges):
    """Loops in a unit graph {unit: {unit}}, each reported once."""
    loops, state, stack = [], {}, []

    def visit(unit):
        state[unit] = "open"
        stack.append(unit)
        for nxt in sorted(edges.get(unit, ())):
            if state.get(nxt) == "open":
                loops.append(stack[stack.index(nxt):] + [nxt])
            elif nxt not in state:
                visit(nxt)
        stack.pop()
        state[unit] = "done"

    for unit in sorted(edges):
        if unit not in state:
            visit(unit)
    return loops


def check(top, with_loops):
    uses, exceptions = read_layers(os.path.join(top, "layers.txt"))
    allowed = reachable(uses)
    problems = []
    unit_edges = {}
    for path in sorted(source_files(top)):
        area = area_of(path, uses)
        if area is None:
            problems.append(f"{path}: its folder is in no area: add it to layers.txt")
            continue
        with open(os.path.join(top, path), encoding="utf-8", errors="replace") as f:
            text = f.read()
        for match in INCLUDE_RE.finditer(text):
            line = text.count("\n", 0, match.start()) + 1
            target = resolve(top, path, match.group(1))
            if target is None:
                problems.append(f"{path}:{line}: \"{match.group(1)}\" is not in the tree")
                continue
            target_area = area_of(target, uses)
            if target_area == area and unit_of(path) != unit_of(target):
                unit_edges.setdefault(unit_of(path), set()).add(unit_of(target))
            if target_area in allowed[area] or excepted(exceptions, path, target):
                continue
            problems.append(f"{path}:{line}: includes {target} ({target_area or 'no area'}), "
                            f"which {area} does not build on")
    for loop in find_loops(unit_edges) if with_loops else []:
        problems.append("files include each other: " + " -> ".join(loop))
    return problems


def main(argv):
    args = argv[1:]
    with_loops = "--loops" in args
    args = [a for a in args if a != "--loops"]
    top = os.path.abspath(args[0] if args else
                          os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    try:
        problems = check(top, with_loops)
    except LayerFileError as error:
        print(error)
        return 2
    for problem in problems:
        print(problem)
    if problems:
        print(f"{len(problems)} include(s) break the layering in layers.txt")
        return 1
    print("includes follow layers.txt")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
