#!/usr/bin/env python3
"""The call-by-call comparison of a QEMU boot with tbsim (e2e/host/CallTrace.py):
the boot's side read from a small memory trace (the recorder's marks, the
test's quiet spans, the firmware's clock accesses between the driver's
calls, a table's patched names), tbsim's side from a small trace, and two
sequences that part named at their first differing call.

  CallTraceTest.py [unittest options]"""
import json
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "e2e", "host"))

import CallTrace as ct  # noqa: E402


def mark(kind, value=0, words=()):
    """The writes of one mark to the mark port."""
    header = (kind << 24) | (len(words) << 16) | value
    return [("w", ct.MARK_PORT, word, 4, "io") for word in [header, *words]]


def call(op, a=0, b=0, c=0, phase=1):
    return mark(ct.MARK_CALL, ct.OPS.index(op) | phase << 8, (a, b, c))


def bank(register, value, read=False):
    return [("w", 0x72, register, 1, "rtc-index"), ("r" if read else "w", 0x73, value, 1, "rtc")]


def clock(register, value):
    return [("w", 0x70, register, 1, "rtc-index"), ("r", 0x71, value, 1, "rtc")]


def mmcfg(kind, address, value, size):
    return [(kind, address, value, size, "pcie-mmcfg-mmio")]


def sequence(*parts):
    return [access for part in parts for access in part]


class BootSideTest(unittest.TestCase):
    def boot(self, *parts):
        boots = ct.boot_sequences(sequence(mark(ct.MARK_BOOT), *parts))
        self.assertEqual(len(boots), 1)
        return boots[0]

    def test_the_driver_accesses_kept_the_tests_and_the_firmwares_left_out(self):
        calls, _, faults = self.boot(
            mark(ct.MARK_HOOK_BEGIN), bank(0x98, 1), clock(0x08, 0x12), mark(ct.MARK_HOOK_END),
            bank(0x99, 7, read=True),                       # outside the driver's part: a boot's own
            mark(ct.MARK_ENTRY_BEGIN), clock(0x8A, 0x26),    # the firmware's clock driver before the driver
            bank(0x98, 2), clock(0x04, 0x10), bank(0x99, 3),  # a breadcrumb: its clock read amid its bank accesses
            mark(ct.MARK_QUIET_BEGIN), bank(0x98, 2, read=True), mark(ct.MARK_QUIET_END),
            bank(0x9A, 4), clock(0x02, 0x30),                # a clock access after the last bank one is not the driver's
            mark(ct.MARK_READY_TO_BOOT), mark(ct.MARK_DONE), bank(0x98, 9))
        self.assertEqual(calls, [
            "HookMessage", "PortWrite port=0x72 value=0x98", "PortWrite port=0x73 value=0x1",
            "PortWrite port=0x70 value=0x8", "PortRead port=0x71 value=0x12",
            "PortWrite port=0x72 value=0x99", "PortRead port=0x73 value=0x7",
            "ModuleEntry",
            "PortWrite port=0x72 value=0x98", "PortWrite port=0x73 value=0x2",
            "PortWrite port=0x70 value=0x4", "PortRead port=0x71 value=0x10",
            "PortWrite port=0x72 value=0x99", "PortWrite port=0x73 value=0x3",
            "PortWrite port=0x72 value=0x9A", "PortWrite port=0x73 value=0x4",
            "Signal ready_to_boot"])
        self.assertEqual(faults, [])

    def test_recorded_calls_and_a_patched_table(self):
        name_before, name_after = b"GPPX\0\0\0\0\0\0\0\0", b"GPP5\0\0\0\0\0\0\0\0"
        words = lambda data: [int.from_bytes(data[i:i + 4], "little") for i in (0, 4, 8)]  # noqa: E731
        calls, _, faults = self.boot(
            mmcfg("r", 0xB0010000, 0x000C1B36, 4), call("MmioRead32", 0xB0010000, 0x000C1B36),
            call("MmioWrite8", 0xB0010019, 3), mmcfg("r", 0xB0010018, 0, 4), mmcfg("w", 0xB0010019, 3, 1),
            call("GetTablePtr", 0x30444124, 1),
            mark(ct.MARK_ADD_SSDT, 1), bank(0x98, 5),
            mark(ct.MARK_NAME, 1, [0x7E000044, *words(name_before), *words(name_after)]),
            mark(ct.MARK_TABLE_BASE, 1, [0x7E000000]),
            call("AddSsdtTable", 1, 0, 0),
            mark(ct.MARK_ENTRY_END, 0, [0, 0]))
        self.assertEqual(calls, [
            "MmioRead32 address=0xB0010000 value=0xC1B36", "MmioWrite8 address=0xB0010019 value=0x3",
            "GetTablePtr signature=$AD0 found=True",
            "AddSsdtTable guid=F5693339-C6EA-438A-8B61-BBD4E6139B2B status=Success",
            "PortWrite port=0x72 value=0x98", "PortWrite port=0x73 value=0x5",
            "SsdtWrite guid=F5693339-C6EA-438A-8B61-BBD4E6139B2B offset=0x47 before=58 after=35",
            "ModuleExit status=Success"])
        self.assertEqual(faults, [])

    def test_the_recorder_against_the_bus(self):
        for what, bus, fault in [
            ("a read whose answer the bus did not give", mmcfg("r", 0xB0000000, 0x29C08086, 4) + call(
                "MmioRead32", 0xB0000000, 0xFFFFFFFF), "the recorder says 0xFFFFFFFF"),
            ("a write the bus saw with another value", call("MmioWrite8", 0xB0010019, 3) + mmcfg(
                "w", 0xB0010019, 4, 1), "the bus saw value 0x4"),
            ("a command-port write that never reached the port", call("IoWrite8", 0x200, 0x5C),
             "never seen on the bus"),
        ]:
            with self.subTest(what):
                _, _, faults = self.boot(bus)
                self.assertEqual(len(faults), 1, faults)
                self.assertIn(fault, faults[0])

    def test_a_reset_starts_another_boot_with_the_bank_it_left(self):
        accesses = sequence(mark(ct.MARK_BOOT), bank(0xB2, 0x11), bank(0xB7, 0x22), bank(0x98, 1),
                            mark(ct.MARK_BOOT), bank(0x98, 2))
        self.assertEqual(len(ct.boot_sequences(accesses)), 2)
        image = ct.bank_at_boot(accesses, 1)
        self.assertEqual((image[0x98], image[0xB2], image[0xB7]), (1, 0x22, 0x22))


def trace(*entries):
    return [json.dumps(entry) for entry in entries]


class TbsimSideTest(unittest.TestCase):
    def test_kinds_a_boot_cannot_show_left_out_and_signals_placed(self):
        lines = trace(
            {"op": "ModuleEntry"},
            {"op": "LocateProtocol", "guid": "11B34006-D85B-4D0A-A290-D5A571310EF7", "status": "Success"},
            {"op": "Log", "level": 64, "text": "x"}, {"op": "PortWrite", "port": 114, "value": 152},
            {"op": "CreateEventEx", "type": 512, "tpl": 8, "function": "Late", "context_null": True,
             "group": "7CE88FB3-4BD7-4679-87A8-A8D8DEE50D2B", "event": 1, "status": "Success"},
            {"op": "ModuleExit", "status": "Success"},
            {"op": "Notify", "event": 1, "function": "Late"},
            {"op": "DebugPrint", "level": 64, "text": "hello\r\n"})
        self.assertEqual(ct.tbsim_sequence(lines, ["enumerate_buses", "ready_to_boot", "exit_boot_services"],
                                           ct.SEEN_KINDS),
                         ["ModuleEntry", "PortWrite port=0x72 value=0x98", "Signal ready_to_boot",
                          "DebugPrint level=0x40", "Signal exit_boot_services"])


class CompareTest(unittest.TestCase):
    QEMU = ["ModuleEntry", "PostCode code=0xC56", "PciRead8 bus=0x0 device=0x2 function=0x1 register=0x19 value=0x3",
            "PostCode code=0xC5D"]

    def test_sequences_that_part_name_the_first_differing_call(self):
        tbsim = self.QEMU[:2] + ["PciRead8 bus=0x0 device=0x2 function=0x1 register=0x19 value=0x0"] + self.QEMU[3:]
        equal, text = ct.compare(self.QEMU, tbsim)
        self.assertFalse(equal)
        self.assertTrue(text.startswith("call 2 differs (QEMU 4 calls, tbsim 4)"), text)
        self.assertIn(">      2 PciRead8 bus=0x0 device=0x2 function=0x1 register=0x19 value=0x3", text)
        self.assertIn(">      2 PciRead8 bus=0x0 device=0x2 function=0x1 register=0x19 value=0x0", text)
        self.assertIn("       1 PostCode code=0xC56", text)

    def test_lengths(self):
        for what, qemu, tbsim, stopped, equal in [
            ("equal", self.QEMU, self.QEMU, False, True),
            ("a boot that ends early", self.QEMU[:3], self.QEMU, False, False),
            ("a stopped boot: a beginning of tbsim's", self.QEMU[:3], self.QEMU, True, True),
            ("a stopped boot that went further than tbsim", self.QEMU + ["Stall microseconds=0x2710"], self.QEMU,
             True, False),
        ]:
            with self.subTest(what):
                self.assertEqual(ct.compare(qemu, tbsim, stopped)[0], equal)


if __name__ == "__main__":
    unittest.main()
