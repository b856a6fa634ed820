#!/usr/bin/env python3
"""Seeded generator of random board files, for comparing tbsim's outputs
before and after a change (refactors and speed-ups must leave them
byte-identical).

    gen_boards.py OUTDIR [--count N] [--seed S] [--guid-xref FILE] [--tbsim TBSIM]

The driver's module-entry line names the driver by the GUID the build's
Guid.xref gives it (build/bin/Guid.xref by default), so that the boards'
breadcrumbs carry the driver's own GUID.

Boards vary the PCI tree (plain devices, bridges, bridge chains, KV and
TORVA devices, one or several root bridges), the "$AD0", "$A07" and "$AD1"
tables, faults, events, hook messages, PCD tokens and the starting CMOS bank.
"""
import argparse
import json
import os
import random
import re
import subprocess

KV, TORVA = 0x43001022, 0x57001022
BRIDGE, HOST, NVME, NIC = 0x06040000, 0x06000000, 0x01080200, 0x02000000
PEI = "PeiCore.Entry(0xFFE8C000) [3B7E1C52-9A04-4D6E-8F21-C5A0D94B7E63]\n"
DRIVER = "KelVrtThunderboltDxe"
DEFAULT_XREF = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "build", "bin", "Guid.xref")
GUIDS = {
    "table": "3724CF01-00C2-9762-11B3-0EA8AA897200",
}
STATUSES = ["Not Found", "Out of Resources", "Device Error", "Warning Unknown Glyph",
            "Unsupported", "Success"]


def driver_guid(xref):
    """The GUID the cross-reference gives the driver ("GUID Name" lines)."""
    try:
        with open(xref) as f:
            for line in f:
                fields = line.split()
                if len(fields) >= 2 and fields[1] == DRIVER and GUID_TEXT.fullmatch(fields[0]):
                    return fields[0].upper()
    except OSError as e:
        raise SystemExit(f"gen_boards.py: {xref}: {e.strerror} (build first, or give --guid-xref)")
    raise SystemExit(f"gen_boards.py: {xref}: no line names {DRIVER}")


GUID_TEXT = re.compile(r"[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}")


def endpoint(r, dev, fn):
    kind = r.random()
    ident = KV if kind < 0.12 else TORVA if kind < 0.2 else r.choice([0x5013144D, 0x816810EC, 0x43EB1022])
    cls = r.choice([NVME, NIC, 0x0C033000, 0x01060100])
    return {"dev": dev, "fn": fn, "id": hex(ident), "class": hex(cls)}


def bridge(r, dev, fn, depth):
    d = {"dev": dev, "fn": fn, "id": hex(r.choice([0x14831022, 0x43EE1B21, 0x10801B21])),
         "class": hex(BRIDGE | r.choice([0, 0, 1]))}
    if r.random() < 0.15:
        d["bus"] = [r.randrange(4), r.randrange(40), r.randrange(40)]
    if r.random() < 0.2:
        d["regs"] = {"0x3C": r.randrange(256)}
    kids = []
    if depth < 3 and r.random() < 0.8:
        n = r.choice([1, 1, 1, 2])
        for k in range(n):
            if r.random() < 0.35:
                kids.append(bridge(r, 0, k, depth + 1))
            else:
                kids.append(endpoint(r, 0, k))
    if kids:
        d["behind"] = kids
    return d


def root_bus(r, rp_dev, rp_fn, controller):
    devs = [{"dev": 0, "fn": 0, "id": "0x14801022", "class": hex(HOST)}]
    slots = sorted(r.sample([(d, f) for d in range(1, 8) for f in range(8)], r.randrange(1, 7)))
    for d, f in slots:
        if (d, f) == (rp_dev, rp_fn):
            continue
        devs.append(bridge(r, d, f, 0) if r.random() < 0.7 else endpoint(r, d, f))
    rp = {"dev": rp_dev, "fn": rp_fn, "id": "0x14831022", "class": hex(BRIDGE)}
    if r.random() < 0.5:
        rp["bus"] = [0, r.randrange(1, 40), r.randrange(1, 60)]
    if controller:
        rp["behind"] = [{"dev": 0, "fn": 0, "id": "0x15EA8086",
                         "class": hex(r.choice([0x06040006, 0x06040000, 0x0C034000]))}]
    devs.append(rp)
    devs.sort(key=lambda x: (x["dev"], x["fn"]))
    return devs


def board(r, i, dxe):
    rp_dev, rp_fn = r.randrange(1, 8), r.randrange(8)
    if r.random() < 0.05:
        rp_dev, rp_fn = 0, r.randrange(1, 8)
    tb = {
        "tb_enable": 1 if r.random() < 0.8 else 0,
        "port_tag": r.randrange(256),
        "root_port_device": rp_dev,
        "root_port_function": rp_fn,
        "force_power_gpio": r.randrange(256),
        "event_type": r.choice([0, 1, 2, 3]),
        "event_pin": r.randrange(256),
        "rtd3_level": r.choice([0, 0, 0, 1, 2, 3]),
        "rtd3_power_gpio": r.randrange(256),
        "resource_command": r.randrange(256),
        "exit_skip_level": r.choice([0, 0, 1, 2]),
        "exit_skip_level_enable": r.choice([0, 0, 1]),
        "exit_skip": r.choice([0, 0, 0, 1]),
    }
    if r.random() < 0.1:
        tb["root_port_bus"] = r.randrange(0x100)
    b = {"name": f"generated board {i}",
         "platform": {"pcie_mmio_base": hex(r.choice([0xE0000000, 0xF0000000, 0xB0000000])),
                      "command_port": hex(r.choice([0xB2, 0x1B2, 0xFFFF, 0x200])),
                      "qevent_select": r.choice([0, 1])},
         "root_port_asl_name": r.choice(["GPP0", "GPP5", "RP01"])}
    controller = r.random() < 0.8
    if r.random() < 0.3:
        split = r.choice([0x40, 0x80, 0xF0])
        b["multi_bridge"] = [{"tag": 0, "bus_base": 0, "bus_limit": split - 1},
                             {"tag": 1, "bus_base": split, "bus_limit": 0xFF}]
        idx = r.choice([0, 1, 1])
        tb["multi_bridge_index"] = idx
        other = split if idx == 0 else 0
        mine = 0 if idx == 0 else split
        b["pci"] = {hex(mine): root_bus(r, rp_dev, rp_fn, controller),
                    hex(other): root_bus(r, 1, 0, False)}
        b["pcd"] = {"1296": r.choice(["GPP7", "RP02"]), "1297": r.choice(["PCI1", 0x31494350])}
    else:
        if r.random() < 0.15:
            b["multi_bridge"] = [{"tag": 0, "bus_base": 0, "bus_limit": r.choice([0x68, 0x69, 0x6A, 0xFF])}]
        b["pci"] = {"0": root_bus(r, rp_dev, rp_fn, controller)}
    b["thunderbolt"] = tb if r.random() < 0.95 else None
    if r.random() < 0.4:
        b["aux"] = {"keep_gpios": r.choice([0, 1])}
    if r.random() < 0.25:
        call = r.choice(["LocateProtocol", "CreateEventEx", "AddSsdtTable"])
        f = {"call": call, "nth": r.randrange(1, 4), "status": r.choice(STATUSES)}
        if call == "LocateProtocol":
            f["guid"] = GUIDS["table"]
            if f["status"] == "Success" or f["status"].startswith("Warning"):
                f["status"] = "Not Found"
        b["faults"] = [f]
    if r.random() < 0.2:
        b["protocols"] = {"pcd": r.random() < 0.5, "debug_print": r.random() < 0.5}
    hooks = []
    if r.random() < 0.7:
        hooks.append(PEI)
    if r.random() < 0.5:
        hooks.append(dxe)
    b["hook_messages"] = hooks
    if r.random() < 0.3:
        b["cmos"] = {"0x98": 1, "0x99": r.randrange(5), "0xA0": r.randrange(256)}
    b["events"] = r.choice([["ready_to_boot", "exit_boot_services"],
                            ["ready_to_boot", "ready_to_boot", "exit_boot_services"],
                            ["exit_boot_services", "ready_to_boot"], []])
    b["rtc"] = {"month": r.choice([0x01, 0x12]), "day": 0x23, "hour": 0x14, "minute": 0x45}
    return b


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("outdir")
    ap.add_argument("--count", type=int, default=200)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--tbsim", help="run this tbsim once per board and give half of the "
                    "boards' root ports the predicted bus, as a PCI bus driver would, so that "
                    "the exit command is reached")
    ap.add_argument("--guid-xref", default=DEFAULT_XREF,
                    help="the build's GUID cross-reference, for the driver's GUID (default: build/bin/Guid.xref)")
    a = ap.parse_args()
    dxe = f"{DRIVER}.Entry(0x7E3C1000) [{driver_guid(a.guid_xref)}]\n"
    r = random.Random(a.seed)
    os.makedirs(a.outdir, exist_ok=True)
    for i in range(a.count):
        path = os.path.join(a.outdir, f"gen-{i:04d}.json")
        b = board(r, i, dxe)
        write(path, b)
        if a.tbsim and r.random() < 0.7:
            enumerate_root_port(a.tbsim, path, b)


def write(path, b):
    with open(path, "w") as f:
        json.dump(b, f, indent=1)
        f.write("\n")


def enumerate_root_port(tbsim, path, b):
    out = subprocess.run([tbsim, path], capture_output=True, text=True).stdout
    m = re.search(r"RootPortBus +0x[0-9A-Fa-f]+ in the table, 0x([0-9A-Fa-f]+) at the end", out)
    tb = b.get("thunderbolt")
    if not m or not tb:
        return
    bus = int(m.group(1), 16) & 0xFF
    for devs in b["pci"].values():
        for d in devs:
            if d["dev"] == tb["root_port_device"] and d["fn"] == tb["root_port_function"] and "behind" in d:
                d["bus"] = [0, bus, bus]
                write(path, b)
                return


if __name__ == "__main__":
    main()
