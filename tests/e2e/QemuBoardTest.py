#!/usr/bin/env python3
"""The derivation of a QEMU q35 machine from a board file: the boards QEMU
cannot build are refused with the device and the reason (no QEMU needed);
the machines it derives (the porter's board, the QEMU boots' boards, the
topologies) present the board's tree exactly in QEMU's
configuration space (QEMU started stopped, read through its monitor), and
where bridge windows overlap QEMU answers through the bridge the board
lists first, as tbsim routes; tbboot's verdict names both sides where a
boot and tbsim part.

  QemuBoardTest.py [--qemu] [--topologies] [--tbboot TBBOOT] [unittest options]"""
import concurrent.futures
import contextlib
import copy
import io
import json
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.join(HERE, "..", "..")
sys.path.insert(0, os.path.join(SOURCE, "e2e", "host"))

import Harness as harness  # noqa: E402
import QemuBoard  # noqa: E402
import QemuConfigSpace  # noqa: E402
import TbBoot  # noqa: E402

PORTER_BOARD = os.path.join(HERE, "boards", "porter-q35.json")
E2E_BOARDS = os.path.join(SOURCE, "e2e", "boards")
BASE = QemuBoard.load(PORTER_BOARD)


def bus0(board):
    return board["pci"]["0"]


def at(board, dev, fn):
    return next(d for d in bus0(board) if (d["dev"], d["fn"]) == (dev, fn))


# The host-bridge function of a pxb-pcie, in a free slot of bus 0.
EXPANDER = {"dev": 10, "fn": 0, "id": "0x000B1B36", "class": "0x06000000"}


def pcie_pci_bus(board):
    """The conventional bus behind the PCIe-to-PCI bridge of root port 3.1."""
    return at(board, 3, 1)["behind"][0]["behind"]


# (what, change to the porter's board, a reason that must be given)
REFUSALS = [
    ("an identity no device model presents",
     lambda b: at(b, 1, 0)["behind"][0].update(id="0x12345678"),
     "pci.0[1].behind[0] 00.0 (id 0x12345678): no QEMU 7.2 device model presents id 0x12345678"),
    ("a modern virtio-net in a conventional slot",
     lambda b: pcie_pci_bus(b)[1].update(id="0x10411AF4", **{"class": "0x02000001"}),
     "pci.0[3].behind[0].behind[1] 02.0 (id 0x10411AF4): in a conventional PCI slot QEMU presents "
     "virtio-net-pci as id 0x10001AF4 class 0x02000000"),
    ("a transitional virtio-net in a PCI Express slot",
     lambda b: at(b, 1, 0)["behind"][0].update(id="0x10001AF4", **{"class": "0x02000000"}),
     "in a PCI Express slot QEMU presents virtio-net-pci as id 0x10411AF4 class 0x02000001"),
    ("a second root bus without its expander",
     lambda b: b["pci"].update({"0x80": [{"dev": 1, "fn": 0, "id": "0x000C1B36", "class": "0x06040000"}]}),
     "pci.0x80: root bus 0x80 needs a pxb-pcie on bus 0"),
    ("an expander without a root bus",
     lambda b: bus0(b).append(dict(EXPANDER)),
     "pci.0[9] 0a.0 (id 0x000B1B36): this pxb-pcie hosts no root bus"),
    ("an expander off bus 0",
     lambda b: pcie_pci_bus(b).append(dict(EXPANDER, dev=4)),
     "04.0 (id 0x000B1B36): QEMU plugs pxb-pcie only into q35's bus 0"),
    ("a function that is no bridge on an expander's bus",
     lambda b: (bus0(b).append(dict(EXPANDER)),
                b["pci"].update({"0x80": [{"dev": 1, "fn": 0, "id": "0x10D38086", "class": "0x02000000"}]})),
     "pci.0x80[0] 01.0 (id 0x10D38086): QEMU plugs only bridges into a pxb-pcie's root bus"),
    ("a bridge's bus registers pre-set",
     lambda b: at(b, 1, 0).update(bus=[0, 1, 1]),
     "pci.0[1] 01.0 (id 0x000C1B36): its bus registers are pre-set"),
    ("configuration bytes given",
     lambda b: at(b, 1, 0)["behind"][0].update(regs={"0x40": 1}),
     "pci.0[1].behind[0] 00.0 (id 0x10D38086): QEMU's device model sets its own registers"),
    ("a device other than 0 behind a root port",
     lambda b: at(b, 1, 0)["behind"][0].update(dev=1),
     "pci.0[1].behind[0] 01.0 (id 0x10D38086): behind a pcie-root-port QEMU has only device 0"),
    ("a root port off bus 0",
     lambda b: pcie_pci_bus(b).append({"dev": 4, "fn": 0, "id": "0x000C1B36", "class": "0x06040000"}),
     "04.0 (id 0x000C1B36): QEMU plugs pcie-root-port only into a root bus (q35's bus 0 or a pxb-pcie's)"),
    ("a downstream port without its switch",
     lambda b: at(b, 1, 0)["behind"].__setitem__(0, {"dev": 0, "fn": 0, "id": "0x8233104C", "class": "0x06040001"}),
     "QEMU plugs xio3130-downstream only into a x3130-upstream"),
    ("a hot-plug reserve on a bridge that keeps none",
     lambda b: at(b, 3, 2)["behind"][0].update(bus_reserve=2),
     "pci.0[4].behind[0] 00.0 (id 0x000E1B36): QEMU's pcie-pci-bridge keeps no buses for hot-plug"),
    ("q35's SMBus controller left out",
     lambda b: bus0(b).remove(at(b, 0x1F, 3)),
     "pci.0 1f.3: q35 has the ICH9 SMBus controller here (id 0x29308086 class 0x0C050002), which the board must list"),
    ("another host bridge",
     lambda b: at(b, 0, 0).update(id="0x14801022"),
     "pci.0[0] 00.0 (id 0x14801022): q35 has the host bridge here: id 0x29C08086 class 0x06000000"),
    ("a function in the boot disk's slot",
     lambda b: bus0(b).append({"dev": 5, "fn": 1, "id": "0x10D38086", "class": "0x02000000"}),
     "pci.0[9] 05.1 (id 0x10D38086): device 05 of bus 0 is q35's own"),
    ("functions without function 0",
     lambda b: bus0(b).append({"dev": 9, "fn": 2, "id": "0x10D38086", "class": "0x02000000"}),
     "pci.0[9] 09.2 (id 0x10D38086): device 09 has no function 0"),
    ("a function listed twice",
     lambda b: bus0(b).append(copy.deepcopy(at(b, 1, 0))),
     "pci.0[1] 01.0 (id 0x000C1B36): function 01.0 is listed twice"),
    ("another name than QEMU's DSDT gives the root port",
     lambda b: b.update(root_port_asl_name="GPP0"),
     "root_port_asl_name: QEMU's DSDT names the root port at 00:03.2 S1A_ on root bridge PCI0, the board's tables "
     "say GPP0 (root_port_asl_name) on PCI0 (the tables' own)"),
    ("the window tbsim assumes by default",
     lambda b: b["platform"].pop("pcie_mmio_base"),
     "platform.pcie_mmio_base: q35 under OVMF has its PCI Express window at 0xB0000000, the board says 0xE0000000"),
    ("no bus numbering where OVMF numbers them",
     lambda b: b.pop("events"),
     "events: OVMF's PCI bus driver numbers the buses after the driver's entry"),
    ("the driver loaded after the bus driver",
     lambda b: b.update(enumerate_buses_before_entry=True),
     "events: OVMF's PCI bus driver numbers the buses after the driver's entry"),
    ("a failing call",
     lambda b: b.update(faults=[{"call": "AddSsdtTable", "nth": 1, "status": "Not Found"}]),
     "faults: QEMU's firmware fails no call on demand"),
    ("a bank with contents",
     lambda b: b.update(cmos={"0x90": 1}),
     "cmos: the boot starts with an empty extended bank"),
    ("a PCD token the driver does not read",
     lambda b: b.update(pcd={"1300": 5}),
     "pcd: on QEMU only the driver's tokens 1296 and 1297 are answered from the board file, not 1300"),
    ("a protocol OVMF has left out",
     lambda b: b.update(protocols={"debug_print": False}),
     "protocols: OVMF installs every protocol the driver locates"),
]


class Refusals(unittest.TestCase):
    def test_the_porters_board_is_modelled(self):
        machine = QemuBoard.derive(BASE)
        self.assertEqual((machine.root_port, machine.asl_name), ((3, 2), "S1A_"))

    def test_each_unmodellable_board_names_the_place_and_the_reason(self):
        for what, change, reason in REFUSALS:
            with self.subTest(what):
                board = copy.deepcopy(BASE)
                change(board)
                with self.assertRaises(QemuBoard.Refused) as refused:
                    QemuBoard.derive(board, dsdt_name_required=True)
                self.assertTrue(any(reason in r for r in refused.exception.reasons),
                                "%r not among %s" % (reason, refused.exception.reasons))

    def test_another_root_port_name_passes_where_nothing_binds_the_tables(self):
        board = dict(BASE, root_port_asl_name="RP32")
        self.assertEqual(QemuBoard.derive(board, dsdt_name_required=False).asl_name, "S1A_")

    def test_the_names_the_tables_give_and_the_tokens_answered(self):
        # The root port 80:01.1 behind an expander, the board's "$A07"
        # choosing bus 0x80 or not, and the PCD tokens it has.
        def board(index, pcd, absent=()):
            b = copy.deepcopy(BASE)
            bus0(b).append(dict(EXPANDER))
            b["pci"]["0x80"] = [{"dev": 1, "fn": f, "id": "0x000C1B36", "class": "0x06040000"} for f in (0, 1)]
            b["thunderbolt"].update(root_port_device=1, root_port_function=1, multi_bridge_index=index)
            b.update(multi_bridge=[{"bus_base": 0, "bus_limit": "0x7F"}, {"bus_base": "0x80", "bus_limit": "0xFF"}],
                     pcd=pcd, pcd_absent=list(absent))
            return b
        # (what, board, root bus, DSDT's names, tables' names, tokens answered)
        cases = [
            ("renamed to QEMU's names", board(1, {"1296": "S09_", "1297": "PC80"}), 0x80, ("S09_", "PC80"),
             ("S09_", "PC80"), {1296: "S09_", 1297: "PC80"}),
            ("a token holding 0 keeps the placeholder, an absent one the name", board(1, {"1296": 0}, [1297]), 0x80,
             ("S09_", "PC80"), ("GPPX", "PCI0"), {1296: 0}),
            ("a token not listed reads 0", board(1, {}, [1296]), 0x80, ("S09_", "PC80"), ("S1A_", "PCI0"), {1297: 0}),
            ("an index past the table: bus 0's window", board(2, {"1296": "S09_"}, [1297]), 0, ("S09_", "PCI0"),
             ("S09_", "PCI0"), {1296: "S09_"}),
        ]
        for what, b, bus, dsdt, tables, pcds in cases:
            with self.subTest(what):
                m = QemuBoard.derive(b, dsdt_name_required=False)
                self.assertEqual((m.root_bus, (m.asl_name, m.bridge_name), (m.table_port, m.table_bridge), m.pcd),
                                 (bus, dsdt, tables, pcds))
                self.assertIn("pxb-pcie,id=d1,bus=pcie.0,addr=0xa.0x0,bus_nr=128", m.devices)
                self.assertEqual(QemuBoard.dsdt_name_mismatch(b) is None, dsdt == tables)

    def test_every_reason_is_given_at_once(self):
        board = copy.deepcopy(BASE)
        REFUSALS[0][1](board)
        REFUSALS[4][1](board)
        board.update(root_port_asl_name="GPP0")
        with self.assertRaises(QemuBoard.Refused) as refused:
            QemuBoard.derive(board)
        self.assertEqual(len(refused.exception.reasons), 3, refused.exception.reasons)



class Command(unittest.TestCase):
    """The built tbboot on boards it must stop at, before any boot."""

    def run_on(self, board, work, options):
        path = os.path.join(work, "board.json")
        with open(path, "w") as out:
            json.dump(board, out)
        return subprocess.run([TBBOOT, path, "--work", os.path.join(work, "run"), "--firmware-cache",
                               os.path.join(work, "cache")] + options, capture_output=True, text=True, timeout=60)

    def test_refused_and_bad_boards_stop_with_their_status(self):
        unmodellable = copy.deepcopy(BASE)
        REFUSALS[0][1](unmodellable)
        unmodellable.update(root_port_asl_name="GPP0")
        # (what, board, exit status, what stderr says)
        # (what, board, options, exit status, what stderr says)
        cases = [("unmodellable", unmodellable, [], 3, ["cannot be booted on QEMU q35:",
                                                        "no QEMU 7.2 device model presents id 0x12345678"]),
                 ("another root port name for Linux", dict(BASE, root_port_asl_name="GPP0"), ["--linux"], 3,
                  ["QEMU's DSDT names the root port at 00:03.2 S1A_ on root bridge PCI0, the board's tables say "
                   "GPP0 (root_port_asl_name) on PCI0 (the tables' own)"]),
                 ("a field misspelt", dict(BASE, root_port_asl_nmae="S1A_"), [], 2, ["root_port_asl_nmae"])]
        for what, board, options, status, said in cases:
            with self.subTest(what), tempfile.TemporaryDirectory() as work:
                result = self.run_on(board, work, options)
                self.assertEqual(result.returncode, status, result.stderr)
                for text in said:
                    self.assertIn(text, result.stderr)
                self.assertFalse(os.path.exists(os.path.join(work, "cache")), "a firmware image was built")


class Verdict(unittest.TestCase):
    """tbboot's comparisons on a boot that parts from tbsim: each says what
    QEMU did and what tbsim did."""

    TBSIM = {"enumeration": {"predicted_root_port_bus": 7, "prediction_holds": True, "verdict": "holds",
                             "bridges": [{"bdf": "00:03.2", "numbered": True, "primary": 0, "secondary": 7,
                                          "subordinate": 8}]},
             "trace": [{"op": "IoWrite8", "port": 0x211, "value": 0x21}, {"op": "IoWrite8", "port": 0x210, "value": 0x77}]}

    def faults_of(self, check):
        faults = harness.Faults()
        with contextlib.redirect_stdout(io.StringIO()):
            check(faults)
        return faults.items

    def test_another_bus_is_named_on_both_sides(self):
        report = ["E2E ROOT_PORT_BUS predicted=6", "E2E OVMF_BRIDGE bdf=00:03.2 primary=0 secondary=6 subordinate=8"]
        machine = QemuBoard.Machine([], (3, 2), "S1A_")
        items = self.faults_of(lambda f: TbBoot.compare_bus(report, self.TBSIM, machine, f))
        self.assertIn("the driver's RootPortBus: QEMU 6, tbsim 7", items)
        self.assertTrue(any("00:03.2: OVMF (0, 6, 8), tbsim (0, 7, 8)" in i for i in items), items)

    def test_a_missing_command_is_named_on_both_sides(self):
        items = self.faults_of(lambda f: TbBoot.compare_command([], self.TBSIM, b"", f))
        self.assertIn("the exit command (port, byte): QEMU [], tbsim ['0x211 0x21', '0x210 0x77']", items)
        self.assertIn("the command ports recorded nothing, tbsim wrote 2177", items)


def topology_boards():
    import Topologies
    return [(t.name, t.board()) for t in Topologies.FIXED + Topologies.generate(1, 8)]


class PresentedByQemu(unittest.TestCase):
    """QEMU itself, started stopped: what its configuration space holds."""

    def test_derived_machines_present_the_boards_tree(self):
        boards = [("porter-q35", BASE)] + [(name, QemuBoard.load(os.path.join(E2E_BOARDS, name)))
                                           for name in sorted(os.listdir(E2E_BOARDS))]
        boards += topology_boards() if TOPOLOGIES else []
        with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
            found = list(pool.map(lambda b: QemuConfigSpace.differences(b[1], QemuBoard.qemu_devices(b[1])), boards))
        for (name, _), parted in zip(boards, found):
            with self.subTest(name):
                self.assertEqual(parted, [])

    def test_overlapping_windows_route_to_the_first_listed_bridge(self):
        # Two root ports whose windows both hold bus 1; tbsim gives bus 1 to
        # the one listed first, whatever its slot.
        #   00:02.0 [0 1 1] -- e1000e          00:04.0 [0 1 1] -- virtio-net
        ports = [{"dev": 2, "fn": 0, "id": "0x000C1B36", "class": "0x06040000",
                  "behind": [{"dev": 0, "fn": 0, "id": "0x10D38086", "class": "0x02000000"}]},
                 {"dev": 4, "fn": 0, "id": "0x000C1B36", "class": "0x06040000",
                  "behind": [{"dev": 0, "fn": 0, "id": "0x10411AF4", "class": "0x02000001"}]}]
        for order in (ports, ports[::-1]):
            with self.subTest(first="%02x.0" % order[0]["dev"]):
                board = copy.deepcopy(BASE)
                board["pci"]["0"] = [d for d in bus0(board) if d["id"] != "0x000C1B36"] + copy.deepcopy(order)
                machine = QemuBoard.derive(board)
                writes = [(0, p["dev"], 0, 0x18, 0x010100) for p in order]
                self.assertEqual(QemuConfigSpace.session(machine.devices, writes, [(1, 0, 0, 0)]),
                                 [int(order[0]["behind"][0]["id"], 16)])


QEMU = TOPOLOGIES = False
TBBOOT = None

if __name__ == "__main__":
    for flag in ("--qemu", "--topologies"):
        if flag in sys.argv:
            sys.argv.remove(flag)
            globals()[flag[2:].upper()] = True
    if "--tbboot" in sys.argv:
        at_ = sys.argv.index("--tbboot")
        TBBOOT = sys.argv[at_ + 1]
        del sys.argv[at_:at_ + 2]
    if not QEMU:
        del PresentedByQemu
    if not TBBOOT:
        del Command
    unittest.main()
