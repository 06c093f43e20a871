#!/usr/bin/env python3
"""The include check on small made-up trees: what it must accept and refuse.

Usage: check_layers_test.py PATH/TO/check_layers.py
"""
import importlib.util
import os
import sys
import tempfile

LAYERS = """low:
mid:  low
side: low
top:  mid
[exceptions]
side/allowed.cpp -> mid
"""

BASE_FILES = {
    "low/a.h": "#pragma once\n",
    "mid/b.h": '#pragma once\n#include "low/a.h"\n',
    "mid/b.cpp": '#include "mid/b.h"\n#include "b.h"\n',
    "top/c.cpp": '#include "mid/b.h"\n',
    "tests/anything_test.cpp": '#include "top/c.h"\n',  # tests are above all
}

# name, extra files, replaced layers.txt (or None), expected result:
# "ok", a text one problem line must hold, or "bad layers" (file refused).
CASES = [
    ("downward_only", {}, None, "ok"),
    ("through_two_layers", {"top/d.cpp": '#include "low/a.h"\n'}, None, "ok"),
    ("upward", {"top/c.h": "", "mid/u.cpp": '#include "top/c.h"\n'}, None,
     "mid/u.cpp:1: includes top/c.h"),
    ("crosswise", {"side/x.cpp": '// x\n#include "mid/b.h"\n'}, None,
     "side/x.cpp:2: includes mid/b.h"),
    ("listed_exception", {"side/allowed.cpp": '#include "mid/b.h"\n'}, None, "ok"),
    ("exception_is_exact", {"side/other.cpp": '#include "mid/b.h"\n'}, None, "side/other.cpp:1"),
    ("unlisted_folder", {"new/e.cpp": "\n"}, None, "new/e.cpp: its folder is in no area"),
    ("missing_header", {"top/f.cpp": '#include "low/none.h"\n'}, None,
     '"low/none.h" is not in the tree'),
    ("lower_before_upper", {}, "top: mid\nlow:\n", "bad layers"),
]


def load_checker(path):
    module_spec = importlib.util.spec_from_file_location("check_layers", path)
    module = importlib.util.module_from_spec(module_spec)
    module_spec.loader.exec_module(module)
    return module


def make_tree(root, extra, layers):
    files = dict(BASE_FILES)
    files.update(extra)
    files["layers.txt"] = layers if layers is not None else LAYERS
    for name, text in files.items():
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)


def run_case(checker, extra, layers, want):
    with tempfile.TemporaryDirectory() as root:
        make_tree(root, extra, layers)
        try:
            problems = checker.check(root, False)
        except checker.LayerFileError as error:
            return want == "bad layers", f"layers refused: {error}"
        if want == "ok":
            return not problems, "\n".join(problems)
        return any(want in p for p in problems), "\n".join(problems) or "no problem found"


def main(argv):
    checker = load_checker(argv[1])
    failures = 0
    for name, extra, layers, want in CASES:
        passed, detail = run_case(checker, extra, layers, want)
        print(("ok   " if passed else "FAIL ") + name)
        if not passed:
            print(f"  wanted {want!r}; got:\n  {detail}")
            failures += 1
    if failures:
        print(f"{failures} case(s) failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
