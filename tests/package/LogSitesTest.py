#!/usr/bin/env python3
"""The driver image's log sites against the one list of its messages
(KelVrtThunderboltLogs.h), as the QEMU checks read both: every site logs a
listed message, every listed message has a site, and each site's line is a
line of the driver's source that logs that message by its name.

    LogSitesTest.py --image KelVrtThunderboltDxe.efi --source TREE
"""
import argparse
import os
import sys


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--image", required=True)
    parser.add_argument("--source", required=True)
    args = parser.parse_args()
    sys.path.insert(0, os.path.join(args.source, "e2e", "host"))
    import DriverChecks as checks
    sites = checks.log_sites(args.image)
    names = {fmt: name for name, fmt in checks.LOG.items()}
    source = open(os.path.join(args.source, "KelVrtPkg/Features/Thunderbolt/Dxe/KelVrtThunderboltDxe.cpp"),
                  encoding="utf-8").read().splitlines()
    faults = []
    for line, fmt in sorted(sites.items()):
        name = names.get(fmt)
        if name is None:
            faults.append("line %d logs %r, which the list does not hold" % (line, fmt))
        elif line > len(source) or not any(call in source[line - 1]
                                           for call in ("KEL_LOG(%s," % name, "KEL_LOG(%s)" % name)):
            faults.append("line %d of the image's sites does not log %s in the source" % (line, name))
    unused = sorted(set(checks.LOG) - {names[f] for f in sites.values() if f in names})
    if unused:
        faults.append("listed messages no site logs: %s" % ", ".join(unused))
    if not sites:
        faults.append("no log site found in %s" % args.image)
    for fault in faults:
        print("FAIL " + fault)
    print("%d log sites, %d messages: %s" % (len(sites), len(checks.LOG), "faults" if faults else "all listed"))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
