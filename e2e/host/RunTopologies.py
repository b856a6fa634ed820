#!/usr/bin/env python3
"""Boots q35 topologies (e2e/host/Topologies.py) as tbboot boots a board
file: each topology's board file, the machine derived from it, OVMF with the
service and the driver in its volume. For each, three numberings side by
side:

- OVMF's own numbering of every bridge, read by the observer at
  ready-to-boot;
- tbsim's enumeration model on the same board file, which must equal OVMF's
  on every bridge;
- the driver's predicted RootPortBus on QEMU, which must equal the one tbsim
  predicts on the board;

and the rest of tbboot's verdict (tables, exit command). Whether the
prediction equals OVMF's secondary bus of the root port is recorded, not
required: where it differs that is the rule of thumb's limit. A fixed
topology also says whether the prediction is meant to hold on it.

  RunTopologies.py --layout build/tbboot/layout.json --work DIR --fixed holds
  RunTopologies.py --layout build/tbboot/layout.json --work DIR --seed 1 --count 40 \\
      --jobs 4 --table DIR/table.md
"""
import argparse
import concurrent.futures
import json
import os
import subprocess
import sys

import Harness
import TbBoot
import Topologies


class Collected(Harness.Faults):
    """A topology's faults, kept for its row (boots run side by side)."""

    def check(self, passed, what):
        if not passed:
            self.items.append(what)


def run_one(topology, args):
    work = os.path.join(args.work, topology.name)
    os.makedirs(work, exist_ok=True)
    board_path = os.path.join(work, "board.json")
    with open(board_path, "w") as out:
        json.dump(topology.board(), out, indent=1)
    faults = Collected()
    facts = TbBoot.boot_board(TbBoot.Layout(args.layout), board_path, work, args.timeout, faults,
                              cache=args.firmware_cache)
    facts.pop("report", None)
    row = {"name": topology.name, "root_port": "00:%02x.%x" % topology.root_port, "faults": faults.items,
           "ovmf": {}, **facts}
    row["enumeration_equal"] = facts.get("numbering_equal", False)
    row["prediction_equal"] = facts.get("qemu_predicted") == facts.get("tbsim_predicted") is not None
    if topology.holds is not None and facts and topology.holds != facts["holds"]:
        row["faults"].append("the prediction was meant %s on this topology" % ("to hold" if topology.holds else
                                                                                 "not to hold"))
    return row


def run_guarded(topology, args):
    """One topology; a tool that cannot be run, or a board tbboot stops at,
    is that topology's fault."""
    try:
        return run_one(topology, args)
    except (OSError, ValueError, subprocess.SubprocessError, SystemExit) as failure:
        return {"name": topology.name, "root_port": "00:%02x.%x" % topology.root_port, "ovmf": {},
                "faults": ["could not be run: %s" % failure]}


def difference(verdict):
    """The verdict's 'first difference at ...' part, shortened for a table."""
    at = verdict.find("first difference at ")
    if at < 0:
        return "" if verdict.startswith("the prediction holds") else verdict
    return verdict[at + len("first difference at "):].replace(" in the enumeration where the prediction gives it ", " / ")


def table(rows, seed):
    lines = ["| topology | root port | bridges | enumeration = OVMF | RootPortBus QEMU / tbsim | OVMF's | holds | first difference (enumerated / predicted) |",
             "|---|---|---|---|---|---|---|---|"]
    for r in rows:
        lines.append("| %s | %s | %d | %s | %s / %s | %s | %s | %s |" % (
            r["name"], r["root_port"], len(r["ovmf"]), "yes" if r.get("enumeration_equal") else "NO",
            r.get("qemu_predicted"), r.get("tbsim_predicted"), r.get("ovmf_secondary"),
            "yes" if r.get("holds") else "no", difference(r.get("verdict", ""))))
    n = len(rows)
    equal = sum(1 for r in rows if r.get("enumeration_equal"))
    same = sum(1 for r in rows if r.get("prediction_equal"))
    held = sum(1 for r in rows if r.get("holds"))
    summary = ("%d topologies%s: tbsim's enumeration equals OVMF's on every bridge in %d of %d; the driver's "
               "prediction on QEMU equals tbsim's in %d of %d; the prediction holds in %d of %d."
               % (n, " (seed %d)" % seed if seed is not None else "", equal, n, same, n, held, n))
    return "\n".join(lines) + "\n\n" + summary + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--firmware-cache", help="where the firmware images are kept (tbboot's default)")
    parser.add_argument("--layout", required=True, help="tbboot's layout of the built files (build/tbboot/layout.json)")
    parser.add_argument("--work", required=True, help="a folder per topology is made here")
    parser.add_argument("--fixed", nargs="*", default=[], help="fixed topologies by name (Topologies.py --list)")
    parser.add_argument("--seed", type=int, help="generate topologies from this seed")
    parser.add_argument("--count", type=int, default=30, help="how many to generate (with --seed)")
    parser.add_argument("--jobs", type=int, default=4, help="QEMU boots at once")
    parser.add_argument("--timeout", type=int, default=180, help="seconds one QEMU boot may run")
    parser.add_argument("--table", help="write the result table (Markdown) here")
    args = parser.parse_args()

    Harness.require_tools()
    try:
        topologies = [Topologies.by_name(name) for name in args.fixed]
    except KeyError as unknown:
        sys.exit("RunTopologies: no fixed topology %s (Topologies.py --list names them)" % unknown)
    if args.seed is not None:
        topologies += Topologies.generate(args.seed, args.count)
    if not topologies:
        sys.exit("RunTopologies: name fixed topologies with --fixed or give --seed")
    os.makedirs(args.work, exist_ok=True)
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        rows = list(pool.map(lambda t: run_guarded(t, args), topologies))
    text = table(rows, args.seed)
    print(text)
    if args.table:
        with open(args.table, "w") as out:
            out.write(text)
    faults = [(r["name"], f) for r in rows for f in r["faults"]]
    for name, fault in faults:
        print("FAIL %s: %s" % (name, fault))
    if faults:
        print("e2e topologies: %d fault(s); records in %s" % (len(faults), args.work))
        return 1
    print("e2e topologies: every numbering agrees")
    return 0


if __name__ == "__main__":
    sys.exit(main())
