#!/usr/bin/env python3
"""The QEMU boots' checkers, each fed a report with a fault and shown to
fail, and the sound report shown to pass: the breadcrumb checks, the bank
phase and history checks, the hang test's stop and record checks, the SSDT
dump and acpiexec verdicts, the dispatch-log check, the stand-in's verdicts
and the prediction against OVMF's numbering. The quick boot's report is a
recorded one (fixtures/quick-boot-report.txt); the others are made here.

  CheckersTest.py --driver-image build/bin/KelVrtThunderboltDxe.efi --tbsim build/bin/tbsim [unittest options]"""
import contextlib
import io
import os
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.join(HERE, "..", "..")
sys.path.insert(0, os.path.join(SOURCE, "e2e", "host"))

import Bank as bank  # noqa: E402
import Board  # noqa: E402
import DriverChecks as checks  # noqa: E402
import Harness as harness  # noqa: E402
import RunFirmwareVolumeBoot as fv_boot  # noqa: E402
import RunHangBoot as hang  # noqa: E402

DRIVER_IMAGE = None
TBSIM = None
DSDT = os.path.join(SOURCE, "tests", "acpi", "TestDsdt.asl")
QUICK_REPORT = harness.report_lines(open(os.path.join(HERE, "fixtures", "quick-boot-report.txt")).read())


def failed(check, *arguments):
    """The checks a checker failed (its printing kept out of the test's)."""
    faults = harness.Faults()
    with contextlib.redirect_stdout(io.StringIO()):
        check(*arguments, faults)
    return faults.items


class CheckerCase(unittest.TestCase):
    def assertFails(self, items, verdict):
        """Among the failed checks, one that starts with verdict."""
        self.assertTrue(any(item.startswith(verdict) for item in items), "%r not among %r" % (verdict, items))

    def run_table(self, check, sound, cases):
        """check(input) passes on sound and fails with each case's verdict
        on the case's faulty input."""
        self.assertEqual(check(sound), [])
        for what, faulty, verdict in cases:
            with self.subTest(what):
                self.assertFails(check(faulty), verdict)


def loaded(name, **options):
    """A board of e2e/boards as a boot loads it (tbsim run in a scratch folder)."""
    with tempfile.TemporaryDirectory() as work:
        return Board.load(name, TBSIM, work, **options)


def sites():
    return checks.log_sites(DRIVER_IMAGE)


def first_site(message):
    return min(n for n, m in sites().items() if m == checks.LOG[message])


# ---- The breadcrumb write log

def write_log(lines, name=b"KelVrtThunderbo"):
    """The writes to 0x72/0x73 that RecordSourceLine makes for each line."""
    log = bytearray()
    for line in lines:
        log.append(0x98)
        for i, byte in enumerate(name):
            log += bytes([0xC0 + i, byte])
        log += bytes([0x90, line >> 8, 0x91, line & 0xFF])
    return bytes(log)


class BreadcrumbChecks(CheckerCase):
    def test_each_check_fails_on_its_fault(self):
        s = sites()
        start = checks.entry_start_line(s)
        other_starts = [n for n, m in s.items() if m == checks.LOG["LOG_START"] and n != start]
        exit_end = checks.site_line(s, checks.LOG["LOG_EXIT_END_STATUS"])
        sound = [start] + [first_site(m) for m in (
            "LOG_INITIALIZE_DRIVER_LIB", "LOG_ROOT_PORT_BUS_SET", "LOG_ENTRY_END_STATUS", "LOG_NAME_UPDATED",
            "LOG_ADD_QEVENT_SSDT", "LOG_DO_RESOURCE_ASSIGN")] + [exit_end]
        swapped = sound[:4] + [sound[5], sound[4]] + sound[6:]
        self.run_table(lambda log: failed(checks.check_breadcrumbs, log, DRIVER_IMAGE), write_log(sound), [
            ("no records at all", b"", "breadcrumb writes to 0x72/0x73 well-formed"),
            ("another file's name", write_log(sound[:1]) + write_log(sound[1:], b"SomethingElse.c"),
             "breadcrumb writes to 0x72/0x73 well-formed"),
            ("a line that is no log site", write_log(sound[:2] + [1] + sound[2:]),
             "every recorded line is a log site"),
            ("milestones out of order", write_log(swapped), "breadcrumb milestones in order"),
            # Another function's Start has the entry's format: the site tells.
            ("first another function's Start", write_log([other_starts[0]] + sound[1:]),
             "first breadcrumb is the entry's Start"),
            ("the entry's Start missing, the exit still right", write_log(sound[1:]),
             "first breadcrumb is the entry's Start"),
            ("a record after the exit handler's End-2", write_log(sound + [other_starts[-1]]),
             "last breadcrumb is the exit handler's End-2"),
        ])


# ---- The bank after each phase, and a history's shift

def bank_line(when, image=bytes(bank.BANK_SIZE), stable=1):
    return "E2E BANK when=%s stable=%d hex=%s" % (when, stable, image.hex())


class FakeDecoder:
    """tbcrumbs' decodings, given by name."""

    def __init__(self, decodings):
        self.decodings = decodings

    def decode(self, image, name):
        return self.decodings[name]


def decoding(line, module=bank.PLATFORM_MODULE, status=0, torn=None):
    return {"status": status, "initialised": True, "count": 0, "torn": torn or {},
            "records": {0: {"module": module, "file": bank.DRIVER_FILE_NAME, "line": line, "entered": None}}}


class BankChecks(CheckerCase):
    def test_phase_checks_fail_on_each_fault(self):
        s = sites()
        lines = {phase: checks.site_line(s, message) for phase, message in bank.PHASE_LAST_SITE.items()}
        report = [bank_line(phase) for phase in bank.PHASE_LAST_SITE]

        def run(case):
            report_, decodings, sites_ = case
            return failed(lambda f: bank.check_phases(report_, sites_, FakeDecoder(decodings), f))
        sound = {phase: decoding(line) for phase, line in lines.items()}
        no_site = {n: m for n, m in s.items() if m != checks.LOG["LOG_END_3_STATUS"]}
        self.run_table(run, (report, sound, s), [
            ("a bank read unlike twice", ([bank_line("entry_end", stable=0)] + report[1:], sound, s),
             "the bank after entry_end was reported whole and read alike twice"),
            ("a bank cut short", (report[:1] + [bank_line("ready_to_boot", bytes(255))] + report[2:], sound, s),
             "the bank after ready_to_boot was reported whole"),
            ("a phase not reported", (report[:2], sound, s), "the bank after exit_boot_services was reported"),
            ("another line in the current record",
             (report, dict(sound, entry_end=decoding(lines["ready_to_boot"])), s),
             "bank after entry_end: the current record names"),
            ("another module", (report, dict(sound, exit_boot_services=decoding(lines["exit_boot_services"],
                                                                                "Other")), s),
             "bank after exit_boot_services: the current record names"),
            ("no line decoded and no site to hold it to",
             (report, dict(sound, ready_to_boot=decoding(None)), no_site),
             "bank after ready_to_boot: the current record names"),
            ("a torn record", (report, dict(sound, entry_end=decoding(lines["entry_end"], status=3, torn={2: ["x"]})),
                               s), "bank after entry_end: nothing flagged as torn"),
            ("tbcrumbs' status not the bank's", (report, dict(sound, entry_end=decoding(lines["entry_end"], 
                                                                                          status=3)), s),
             "bank after entry_end: tbcrumbs decodes an initialised area"),
        ])

    def test_history_shift_fails_on_each_fault(self):
        before = bank.history_bank()

        def shifted(moves=((1, 2), (2, 3), (3, 0)), count=3):
            after = bytearray(before)
            for target, source in moves:
                for register, byte in zip(bank.record_registers(target), bank.record(before, source)):
                    after[register] = byte
            after[0x99] = count
            return bytes(after)
        self.run_table(lambda after: failed(bank.check_history_shift, before, after), shifted(), [
            ("the count grew past 3", shifted(count=4), "history count stays 3"),
            ("the records not moved", before, "history record 1 holds the former record 2"),
            ("record 0 not copied into record 3", shifted(moves=((1, 2), (2, 3))),
             "history record 3 holds the former record 0"),
        ])


# ---- The hang test: where boot 1 stopped and what boot 2 read of it

class HangChecks(CheckerCase):
    def test_stop_check_fails_on_each_fault(self):
        stop = "E2E STOP at=exit_port_write call=40 watchdog=ib700 seconds=2"
        self.run_table(lambda boot1: failed(hang.check_stopped, boot1), [stop], [
            ("no stop", [], "boot 1 stopped at the driver's first port write"),
            ("stopped at a service call", [stop.replace("exit_port_write", "service_call")],
             "boot 1 stopped at the driver's first port write"),
            ("the switches unread", [stop, "E2E STOP_ERROR file=opt/kelvrt/test line=1 unknown key"],
             "boot 1 stopped at the driver's first port write"),
            ("boot 1 reached Linux", [stop, "Linux version 6.1"], "boot 1 never reached Linux"),
        ])

    def test_record_check_fails_on_each_fault(self):
        s = sites()
        stop_line = checks.site_line(s, hang.STOP_AFTER_SITE)
        boot1 = [bank_line("service_start")]
        decoder = FakeDecoder({"boot1-service-start": {"records": {0: {"entered": "12-20 10:00"}}}})

        def history(**changes):
            record = dict({"file": bank.DRIVER_FILE_NAME, "line": stop_line, "module": bank.PLATFORM_MODULE,
                           "entered": "12-20 10:00"}, **changes)
            return {"count": 1, "records": {1: record}}

        def run(case):
            decoded, sites_ = case
            return failed(hang.check_traced, boot1, decoded, sites_, decoder)
        no_site = {n: m for n, m in s.items() if m != hang.STOP_AFTER_SITE}
        self.run_table(run, (history(), s), [
            ("the right file, another line", (history(line=stop_line + 1), s), "history record 1 names line"),
            ("the right file, no line", (history(line=None), s), "history record 1 names line"),
            ("no line, and no site to hold it to", (history(line=None), no_site), "history record 1 names line"),
            ("another file, the right line", (history(file="Other"), s), "history record 1 names the driver's file"),
            ("two earlier boots", (dict(history(), count=2), s), "one earlier boot recorded"),
            ("another module", (history(module="Other"), s), "history record 1 names the module"),
            ("another time", (history(entered="12-20 10:05"), s), "history record 1 names the module"),
        ])


# ---- The SSDTs the quick boot dumped, in acpiexec

def with_table(report, index, change):
    """The report with SSDT index's bytes changed by change(bytearray)."""
    out = []
    for line in report:
        f = harness.fields(line)
        if line.startswith("E2E SSDT ") and f["index"] == str(index):
            data = bytearray.fromhex(f["hex"])
            change(data)
            line = line.replace(f["hex"], data.hex().upper())
        out.append(line)
    return out


def renamed(old, new):
    """A change that renames an AML name and makes the checksum valid again."""
    def change(data):
        data[:] = bytes(data).replace(old, new)
        data[9] = (data[9] - sum(data)) % 256
    return change


def flip(data):
    data[40] ^= 0x01


def cut(data):
    del data[-4:]


class SsdtChecks(CheckerCase):
    def test_each_verdict_fails_on_its_fault(self):
        board = loaded("quick")
        port = board["data"]["root_port_asl_name"].encode()

        def run(report):
            with tempfile.TemporaryDirectory() as work:
                return failed(checks.check_ssdts, report, work, DSDT, board)
        no_queries = [l for l in QUICK_REPORT if "op=ByteToHexAscii" not in l]
        other_query = [l.replace("op=ByteToHexAscii a=0x40", "op=ByteToHexAscii a=0x4E")
                       for l in QUICK_REPORT]
        self.assertTrue(other_query != QUICK_REPORT)
        self.run_table(run, QUICK_REPORT, [
            ("a checksum made invalid", with_table(QUICK_REPORT, 0, flip), "2 patched SSDTs dumped whole"),
            ("a table cut short", with_table(QUICK_REPORT, 1, cut), "2 patched SSDTs dumped whole"),
            ("the query methods not asked for", no_queries, "root port name"),
            ("a scope the DSDT lacks", with_table(QUICK_REPORT, 0, renamed(port, b"ZZZZ")),
             "acpiexec loads the DSDT and the SSDTs without error"),
            ("a placeholder left", with_table(QUICK_REPORT, 0, renamed(b"_S0W", b"YS0W")), "placeholders replaced"),
            ("a name missing", with_table(QUICK_REPORT, 0, renamed(b"TBTC", b"TBTX")), "names present"),
            ("the query method not reaching the controller", other_query, "_Q4E runs and reaches ECM0"),
        ])


# ---- What a boot must do, read from tbsim's trace of its board file

class BoardExpectations(CheckerCase):
    def test_each_board_file_gives_what_its_boot_checks(self):
        """The tables asked for, those the flash lacks and the command, as
        tbsim's trace gives them for each board the boots use."""
        cases = [("quick", [0, 1], [], 0x5C), ("second", [0, 1], [], 0x6A), ("missing-qevent", [0, 1], [1], 0x5C),
                 ("command", [0, 1], [], 0x5C), ("rtd3", [0, 1, 2], [], None), ("multi-bridge", [0, 1], [], 0x5C),
                 # The configuration boots (tbboot's), one per row of their table in e2e/CMakeLists.txt.
                 ("config-second-root-bridge", [0, 1], [], 0x5C), ("config-gpe-rtd3", [0, 2], [], None),
                 ("config-second-form", [0], [], None), ("config-index-out-of-range", [0], [], None),
                 ("config-skip-level", [0], [], None), ("config-tb-disabled", [], [], None)]
        self.assertEqual(sorted(name for name, *_ in cases), Board.BOARDS)
        for name, tables, absent, command in cases:
            with self.subTest(name):
                board = loaded(name)
                self.assertEqual((board["tables"], board["absent"], board["command"]), (tables, absent, command))

    def test_the_description_is_tbsims_and_the_switches_stay_apart(self):
        with tempfile.TemporaryDirectory() as work:
            board = Board.load("command", TBSIM, work, test={"StopAtExitPortWrite": 1})
            arguments = Board.fw_cfg_arguments(work, board)
            with open(board["description"]) as description:
                text = description.read()
            self.assertIn("root_port_asl_name=S11_\n", text)
            self.assertIn("platform.command_port=0x200\n", text)
            self.assertNotIn("StopAt", text)
            self.assertEqual(arguments[1::2], ["name=opt/kelvrt/board,file=" + board["description"],
                                               "name=opt/kelvrt/test,file=" + os.path.join(work, "test.txt")])

    def test_an_exit_handler_the_boots_cannot_check_is_refused(self):
        trace = [{"op": "Notify", "event": 2, "function": "KelVrtThunderboltExitBootServices"},
                 {"op": "IoWrite8", "port": 0x201, "value": 0x21}]
        with self.assertRaises(ValueError):
            Board.expectations({"platform": {"command_port": "0x200"}}, trace)


# ---- The stand-in's verdicts and the prediction against OVMF's numbering

class ReportChecks(CheckerCase):
    def test_stand_in_verdicts_fail_on_each_fault(self):
        board = loaded("quick")
        pass_line = next(l for l in QUICK_REPORT if l.startswith("E2E CHECK PASS resource_command "))
        self.run_table(lambda report: failed(checks.check_report, report, board), QUICK_REPORT, [
            ("a check not made", [l for l in QUICK_REPORT if l != pass_line],
             "stand-in check resource_command passed 1 time"),
            ("a check failed", QUICK_REPORT + [pass_line.replace("PASS", "FAIL")], "stand-in check resource_command"),
            ("the result not PASS", [l.replace("E2E RESULT PASS", "E2E RESULT FAIL") for l in QUICK_REPORT],
             "stand-in result PASS"),
            ("a table not asked for", [l for l in QUICK_REPORT if "op=AddSsdtTable a=0x1 " not in l],
             "the driver asked for the tables"),
        ])

    def test_prediction_fails_on_each_fault(self):
        board = loaded("quick")
        self.run_table(lambda report: failed(checks.check_root_port_bus, report, board), QUICK_REPORT, [
            ("another bus predicted", [l.replace("predicted=3", "predicted=4") for l in QUICK_REPORT],
             "predicted RootPortBus 4 equals OVMF's 3"),
            ("no prediction", [l for l in QUICK_REPORT if not l.startswith("E2E ROOT_PORT_BUS")],
             "predicted RootPortBus"),
            ("the root port not numbered", [l for l in QUICK_REPORT if "bdf=00:02.1 primary" not in l],
             "OVMF numbered the Thunderbolt root port"),
            ("no bridge ahead takes more than one bus",
             [l.replace("bdf=00:02.0 primary=0 secondary=1 subordinate=2", "bdf=00:02.0 primary=0 secondary=1 "
                        "subordinate=1") for l in QUICK_REPORT], "a bridge ahead of the root port"),
        ])


# ---- A DEBUG firmware's dispatcher log

SERVICE = "115BF96B-3561-4DB2-94CC-9648101B91FD"
DRIVER = "0E3B575A-EC34-4CD8-BB81-EE98EA291E5B"
OTHER = "4B28E4C7-FF36-4E10-93CF-A82159E777C5"


def dispatch_log(*files, extra=()):
    lines = []
    for guid in files:
        lines += ["Loading driver %s" % guid, "Loading driver at 0x0007E6C0000 EntryPoint=0x0007E6C1000"]
        lines += [line for after, line in extra if after == guid]
    return "\n".join(lines) + "\n"


class DispatchChecks(CheckerCase):
    def test_each_check_fails_on_its_fault(self):
        failure = "Error: Image at 0007E6C0000 start failed: Not Found"
        self.run_table(lambda log: failed(fv_boot.check_dispatch, log, SERVICE, DRIVER),
                       dispatch_log(SERVICE, DRIVER, OTHER), [
            ("the driver before the service", dispatch_log(DRIVER, SERVICE, OTHER),
             "the service was loaded before the driver"),
            ("the driver never loaded", dispatch_log(SERVICE, OTHER), "the dispatcher logged loading"),
            ("the service never loaded", dispatch_log(DRIVER, OTHER), "the dispatcher logged loading"),
            ("the driver's start failed", dispatch_log(SERVICE, DRIVER, OTHER, extra=[(DRIVER, failure)]),
             "the driver's start succeeded"),
            ("an assertion", dispatch_log(SERVICE, DRIVER, OTHER, extra=[(OTHER, "ASSERT [PciBusDxe] x.c(1): y")]),
             "no assertion failed"),
        ])
        # A start that failed is the driver's only inside its own window.
        self.assertEqual(failed(fv_boot.check_dispatch, dispatch_log(SERVICE, DRIVER, OTHER, extra=[(OTHER, failure)]),
                                SERVICE, DRIVER), [])

    def test_a_wanted_line_must_stand_whole(self):
        wanted = ["KelVrtLayoutCheck: all 4 GUIDs equal the AutoGen ones"]
        self.assertEqual(failed(fv_boot.check_log_lines, "x\n" + wanted[0] + "\ny\n", wanted), [])
        for log in ("x\ny\n", "KelVrtLayoutCheck: all 4 GUIDs equal the AutoGen ones, almost\n"):
            self.assertTrue(failed(fv_boot.check_log_lines, log, wanted), log)


if __name__ == "__main__":
    arguments = sys.argv[1:]
    if "--driver-image" in arguments:
        at = arguments.index("--driver-image")
        DRIVER_IMAGE = arguments[at + 1]
        del arguments[at:at + 2]
    if "--tbsim" in arguments:
        at = arguments.index("--tbsim")
        TBSIM = arguments[at + 1]
        del arguments[at:at + 2]
    if DRIVER_IMAGE is None or TBSIM is None:
        sys.exit(__doc__)
    unittest.main(argv=[sys.argv[0]] + arguments)
