#!/usr/bin/env python3
"""Boots the stand-in and the driver on q35 topologies (e2e/host/Topologies.py)
under OVMF and sets three numberings side by side for each:

- OVMF's own numbering of every bridge, read by the stand-in before the
  driver is loaded;
- tbsim's enumeration model on the board that describes the same tree
  (tbsim --enumeration), which must equal OVMF's on every bridge;
- the driver's predicted RootPortBus on QEMU, which must equal the one tbsim
  predicts on the board as QEMU had it when the driver was loaded.

Whether the prediction equals OVMF's secondary bus of the root port is
recorded, not required: where it differs that is the rule of thumb's limit.
A fixed topology also says whether the prediction is meant to hold on it.

  RunTopologies.py --standin BOOTX64.EFI --tbsim tbsim --work DIR --fixed holds
  RunTopologies.py --standin BOOTX64.EFI --tbsim tbsim --work DIR --seed 1 --count 40 \\
      --jobs 4 --table DIR/table.md
"""
import argparse
import concurrent.futures
import copy
import json
import os
import subprocess
import sys

import DriverChecks
import Harness
import Topologies

# Stand-in checks that need the driver to have found the right bus: on a
# topology where the prediction misses, the stand-in skips them.
PREDICTION_CHECKS = {"root_port_bus", "controller_found", "resource_command", "resource_command_stall",
                     "controller_found_at_exit"}


def report_facts(report):
    """OVMF's bridges by bdf, the prediction, and the stand-in's checks."""
    bridges, checks, predicted = {}, [], None
    for line in report:
        f = Harness.fields(line)
        if line.startswith("E2E OVMF_BRIDGE"):
            bridges[f["bdf"].lower()] = (int(f["primary"]), int(f["secondary"]), int(f["subordinate"]))
        elif line.startswith("E2E ROOT_PORT_BUS"):
            predicted = int(f["predicted"])
        elif line.startswith("E2E CHECK "):
            verdict, name = line.split()[2:4]
            checks.append((verdict, name))
    return bridges, checks, predicted


def board_as_booted(topology, bridges):
    """The topology's board with every bridge's bus registers as OVMF left
    them: the state the driver meets when the stand-in loads it."""
    board = copy.deepcopy(topology.board())

    def number(devices, bus):
        for d in devices:
            regs = bridges.get("%02x:%02x.%x" % (bus, d["dev"], d["fn"]))
            if regs is None:
                continue
            d["bus"] = list(regs)
            number(d.get("behind", []), regs[1])

    number(board["pci"]["0"], 0)
    return board


def run_one(topology, args):
    work = os.path.join(args.work, topology.name)
    os.makedirs(work, exist_ok=True)
    board = topology.qemu_board(args.tbsim, work)
    code, report = Harness.boot_from_disk(work, args.standin, args.timeout, board)
    bridges, checks, predicted = report_facts(report)
    row = {"name": topology.name, "root_port": "00:%02x.%x" % topology.root_port, "faults": [],
           "ovmf": bridges, "qemu_predicted": predicted}
    faults = row["faults"]
    if code != Harness.EXIT_PASS:
        faults.append("QEMU exit code %s" % code)
    failed = [name for verdict, name in checks if verdict == "FAIL"]
    if failed:
        faults.append("stand-in checks failed: %s" % ", ".join(failed))
    done = {}
    for verdict, name in checks:
        done[name] = done.get(name, 0) + 1
    for name, count in DriverChecks.required_checks(board).items():
        if done.get(name, 0) != count:
            faults.append("stand-in check %s made %d time(s), not %d" % (name, done.get(name, 0), count))
    if not bridges:
        faults.append("no OVMF bridges reported")
        return row

    booted = os.path.join(work, "board-as-booted.json")
    with open(booted, "w") as out:
        json.dump(board_as_booted(topology, bridges), out, indent=1)
    enumeration = os.path.join(work, "enumeration.json")
    with open(os.path.join(work, "account.txt"), "w") as account:
        result = subprocess.run([args.tbsim, booted, "--enumeration", enumeration, "--trace",
                                 os.path.join(work, "trace.jsonl")], stdout=account, stderr=subprocess.PIPE, text=True)
    if result.returncode != 0:
        faults.append("tbsim failed: " + result.stderr.strip())
        return row
    model = json.load(open(enumeration))
    numbered = {b["bdf"]: (b["primary"], b["secondary"], b["subordinate"]) for b in model["bridges"] if b["numbered"]}
    differ = sorted(set(numbered.items()) ^ set(bridges.items()))
    row["enumeration_equal"] = not differ
    if differ:
        faults.append("tbsim's enumeration differs from OVMF's: model %s, OVMF %s"
                      % ({k: numbered.get(k) for k, _ in differ}, {k: bridges.get(k) for k, _ in differ}))
    row["tbsim_predicted"] = model["predicted_root_port_bus"]
    row["prediction_equal"] = predicted == model["predicted_root_port_bus"]
    if not row["prediction_equal"]:
        faults.append("the driver predicted %s on QEMU, tbsim predicts %s" % (predicted, model["predicted_root_port_bus"]))
    ovmf_secondary = bridges.get(row["root_port"], (0, 0, 0))[1]
    row["ovmf_secondary"] = ovmf_secondary
    row["holds"] = predicted == ovmf_secondary and predicted != 0
    row["verdict"] = model["verdict"]
    if row["holds"] != model["prediction_holds"]:
        faults.append("tbsim's verdict (%s) disagrees with QEMU" % model["verdict"])
    if topology.holds is not None and topology.holds != row["holds"]:
        faults.append("the prediction was meant %s on this topology" % ("to hold" if topology.holds else "not to hold"))
    return row


def run_guarded(topology, args):
    """One topology; a tool that cannot be run is that topology's fault."""
    try:
        return run_one(topology, args)
    except (OSError, ValueError, subprocess.SubprocessError) as failure:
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
    parser.add_argument("--standin", required=True, help="BOOTX64.EFI, the stand-in platform image")
    parser.add_argument("--tbsim", required=True, help="the tbsim program")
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
