#!/usr/bin/env python3
"""The driver image's size and stack goals have one home,
bench/ImageGoals.json: the docs cite its figures, and no report, build
file or boot script keeps a goal figure of its own."""
import argparse
import json
import os
import re
import sys


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--source", required=True, help="the source tree")
    args = parser.parse_args()
    faults = []

    def check(passed, what):
        print(("PASS " if passed else "FAIL ") + what)
        if not passed:
            faults.append(what)

    def read(path):
        with open(os.path.join(args.source, path), encoding="utf-8") as text:
            return " ".join(text.read().split())

    goals = json.load(open(os.path.join(args.source, "bench", "ImageGoals.json")))
    compressed, loaded, stack = (goals[name]["bytes"] for name in ("compressed", "loaded", "stack"))
    check(loaded % 1024 == 0, "the loaded goal is whole KiB, as the docs cite it (%d bytes)" % loaded)

    # Each sentence that cites a goal, and the figures it must show.
    citations = [
        ("docs/testing.md", r"which is what the flash pays, against (\d+) bytes; the image file against (\d+) KiB",
         (compressed, loaded // 1024)),
        ("docs/testing.md", r"end a chain; against (\d+) bytes; the driver image's three goals are kept in one file, "
                      r"`bench/ImageGoals\.json`", (stack,)),
        ("e2e/README.md", r"against the driver's goals \(`bench/ImageGoals\.json`: (\d+) bytes LZMA-compressed, "
                          r"(\d+) KiB the image file\)", (compressed, loaded // 1024)),
    ]
    for path, pattern, figures in citations:
        found = re.search(pattern, read(path))
        cited = tuple(int(group) for group in found.groups()) if found else None
        check(cited == figures, "%s cites the goals %s (cites %s)" % (path, figures, cited))
    for path in ("README.md", "docs/testing.md", "e2e/README.md"):
        stale = [m.group(0) for m in re.finditer(r"\d+ KiB goal|goal of \d+", read(path))]
        check(not stale, "%s names no other size goal (%s)" % (path, stale))

    # The figures as literals anywhere the reports, the build or the boots are
    # written: a goal kept there would drift from the home.
    literals = re.compile(r"\b(%d|%d)\b|\b%d\s*\*\s*1024\b" % (compressed, loaded, loaded // 1024))
    own = []
    for folder in ("bench", "cmake", "e2e", "tools", "tests"):
        for root, _, files in os.walk(os.path.join(args.source, folder)):
            for name in files:
                path = os.path.join(root, name)
                if name == "ImageGoals.json" or not name.endswith((".py", ".cmake", ".txt", ".sh", ".cpp", ".h")) \
                        or os.path.abspath(path) == os.path.abspath(__file__):
                    continue
                with open(path, encoding="utf-8", errors="replace") as text:
                    if literals.search(text.read()):
                        own.append(os.path.relpath(path, args.source))
    check(not own, "no file keeps a goal figure of its own (%s)" % own)

    print("%d fault(s)" % len(faults))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
