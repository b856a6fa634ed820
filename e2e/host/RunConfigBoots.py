#!/usr/bin/env python3
"""The driver's configuration space on real boots: each configuration board
(e2e/boards/config-NAME.json) booted on q35 as tbboot boots a board file,
judged by tbboot's verdict (QEMU against tbsim's run of the board, and with
Linux its loading of the tables and its probes), and then by what the board
is meant to give, written here and not taken from tbsim: a fault in the
driver that tbsim runs too cannot pass by agreeing with itself.

The boards form a pairwise table, not the full product: every value of
every axis runs at least once, and the interactions the driver's rules name
run together (the root port behind the second root bridge with
multi_bridge_index pointing at it and its names through PCD tokens 1296 and
1297; runtime D3 ahead of the exit-skip rules, so those run with Rtd3Level
0; a disabled controller's GPIOs with KeepGpios 0).

| board | root bridges, index, PCD 1296/1297 | EventType | Rtd3Level | exit command | keep_gpios | qevent_select | tb_enable | Linux |
|---|---|---|---|---|---|---|---|---|
| second-root-bridge | 2 (pxb-pcie, bus 0x80), 1: root port 80:01.1; S09_ / PC80 | 2: _Q40/_Q41 and the query-event SSDT | 0 | sent: ExitSkipLevel 3, enabled | 1 | 1 | 1 | yes |
| gpe-rtd3 | 1; absent | 0: pin 0x40 -> GPE 0x1A, _L1A | 3 | held: runtime D3 | absent | 1 | 1 | yes |
| second-form | 1; absent | 6: SP40 | 1 | held: Rtd3Level above 0 | 1 | 0 | 1 | yes |
| index-out-of-range | 2 entries, index 5: bus 0's window; 1296 = 0 (GPPX kept), 1297 absent | 5: the _Qxx pair, no SSDT | 0 | held: ExitSkip 1 | 0 | 0 | 1 | no: GPPX names no device |
| skip-level | 1; absent | 1: no method | 0 | held: ExitSkipLevel 2, enabled | 0 | 1 | 1 | no: names unchanged |
| tb-disabled | 1; absent | 0 | 2 | none: no handler | 0: force power off | 1 | 0 | no: no tables |

  RunConfigBoots.py --layout build/tbboot/layout.json --work DIR --board second-root-bridge
"""
import argparse
import os
import sys

import Harness as harness
import RealBoot as real
import TbBoot

BOARDS_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "boards")
NAME0 = lambda text: int.from_bytes(text.encode(), "little")  # noqa: E731  a PCD name word

# What each board gives on QEMU: its Linux boot, the root port's bus the
# driver predicts (OVMF's secondary bus of the root port), the tables
# installed (by index: 0 Thunderbolt, 1 query event, 2 runtime D3), the
# names the Thunderbolt table holds and lacks, the PCD tokens read, the
# command ports' bytes and the force-power GPIO's writes.
EXPECTED = {
    "second-root-bridge": dict(linux=True, bus=0x82, tables=[0, 1], names=[b"PC80", b"S09_"],
                               lacks=[b"PCI0", b"GPPX"], pcd=[(1297, NAME0("PC80")), (1296, NAME0("S09_"))],
                               command=b"\x21\x5C"),
    "gpe-rtd3": dict(linux=True, bus=3, tables=[0, 2], names=[b"_L1A", b"S11_"], lacks=[b"XL11"], pcd=[],
                     command=b""),
    "second-form": dict(linux=True, bus=3, tables=[0], names=[b"SP40"], lacks=[b"XL11", b"_L40"], pcd=[],
                        command=b""),
    "index-out-of-range": dict(linux=False, bus=3, tables=[0], names=[b"GPPX", b"PCI0"], lacks=[b"RP21"],
                               pcd=[(1296, 0)], command=b""),
    "skip-level": dict(linux=False, bus=3, tables=[0], names=[b"XL11", b"RP21"], lacks=[], pcd=[], command=b""),
    "tb-disabled": dict(linux=False, bus=3, tables=[], names=[], lacks=[], pcd=[], command=b"",
                        gpio=[("0x101", "0x0")]),
}


def check_expected(name, report, work, faults):
    """The board's own expectations against what QEMU did."""
    want = EXPECTED[name]
    predicted = [int(harness.fields(l)["predicted"]) for l in report if l.startswith("E2E ROOT_PORT_BUS")]
    faults.check(predicted == [want["bus"]], "%s: the driver predicts RootPortBus %d (QEMU: %s)"
                 % (name, want["bus"], predicted))
    statuses = {int(harness.fields(l)["index"]): l.split("status=", 1)[1].strip()
                for l in report if l.startswith("E2E SSDT_STATUS")}
    installed = sorted(i for i, s in statuses.items() if s == "Success")
    faults.check(installed == want["tables"], "%s: the tables installed are %s (QEMU: %s)"
                 % (name, want["tables"], installed))
    table = real.installed_tables(report).get(0, b"")
    for text in want["names"]:
        faults.check(text in table, "%s: the Thunderbolt table names %s" % (name, text.decode()))
    for text in want["lacks"]:
        faults.check(text not in table, "%s: the Thunderbolt table has no %s" % (name, text.decode()))
    pcd = [(int(harness.fields(l)["token"]), harness.value(harness.fields(l)["value"])) for l in report
           if l.startswith("E2E PCD_GET32 ")]
    shown = lambda reads: ["%d 0x%08X" % r for r in reads]  # noqa: E731
    faults.check(pcd == want["pcd"], "%s: the PCD tokens read are %s (QEMU: %s)" % (name, shown(want["pcd"]), shown(pcd)))
    command = real.read_records(work)["command"]
    faults.check(command == want["command"], "%s: the command ports recorded %s (QEMU: %s)"
                 % (name, want["command"].hex() or "nothing", command.hex() or "nothing"))
    if "gpio" in want:
        gpio = [(e["a"], e["b"]) for e in harness.events(report) if e["op"] == "SetGpio"]
        faults.check(gpio == want["gpio"], "%s: the GPIO writes are %s (QEMU: %s)" % (name, want["gpio"], gpio))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--layout", required=True, help="tbboot's layout of the built files (build/tbboot/layout.json)")
    parser.add_argument("--work", required=True, help="the boot's folder")
    parser.add_argument("--board", required=True, choices=sorted(EXPECTED), help="the configuration board")
    parser.add_argument("--firmware-cache", help="where the firmware images are kept (tbboot's default)")
    parser.add_argument("--timeout", type=int, default=90, help="seconds QEMU may run")
    args = parser.parse_args()
    harness.require_tools()
    faults = harness.Faults()
    board = os.path.join(BOARDS_DIR, "config-%s.json" % args.board)
    linux = EXPECTED[args.board]["linux"]
    facts = TbBoot.boot_board(TbBoot.Layout(args.layout), board, args.work, args.timeout, faults, linux,
                              args.firmware_cache)
    check_expected(args.board, facts.get("report", []), args.work, faults)
    return faults.finish("configuration boot %s" % args.board, args.work,
                         "QEMU and tbsim agree, and the board gives what it is meant to")


if __name__ == "__main__":
    sys.exit(main())
