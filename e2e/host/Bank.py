"""The extended CMOS bank of the QEMU boots: QEMU's second clock at 0x72/0x73
(e2e/README.md says what of it is plain memory), the bank images the guests
report or Linux saves, their decoding by tbcrumbs, the checks of the
driver's phases in them, and QEMU's monitor for reading and writing the
bank from the host (a power cycle, a bank given before the boot)."""
import json
import os
import re
import socket
import subprocess
import time

from DriverChecks import LOG, site_line  # noqa: F401 (the runners use bank.site_line)
from Harness import fields

BANK_DEVICE = ["-device", "mc146818rtc,iobase=0x72"]
# The bank's registers as the readers' header has them
# (KelVrtPkg/Library/KelVrtBreadcrumbLib/BreadcrumbBank.h, with the store's
# layout in BreadcrumbStore.h; tests/breadcrumb holds these to it): the
# image, the registers a reader reads (the index is 7 bits wide), the two
# control registers and the records' registers (record_registers).
BANK_SIZE = 256
FIRST_REGISTER = 0x80
ENABLE_REGISTER = 0x98
HISTORY_COUNT_REGISTER = 0x99
RECORD_SIZE = 26
# What a power cycle carries over: from the breadcrumb area's first register
# to the end, so 0x9A-0x9F between its two runs too (the observer's stop mark
# is there).
AREA_FIRST_REGISTER = 0x90
CARRIED = range(AREA_FIRST_REGISTER, BANK_SIZE)
# QEMU's clock keeps 0x80-0x8F (its clock and status registers) and 0xB2 and
# 0xB7 (the century bytes it rewrites: record 2's GuidPrefix byte 2 and
# HourMinute do not hold what is written there); e2e/README.md.
CLOCK_KEPT = (0xB2, 0xB7)

# The last log site of each of the driver's phases, by its message.
PHASE_LAST_SITE = {
    "entry_end": LOG["LOG_ENTRY_END_STATUS"],
    "ready_to_boot": LOG["LOG_END_3_STATUS"],
    "exit_boot_services": LOG["LOG_EXIT_END_STATUS"],
}
# The observer takes the entry's bank at the driver's last progress code,
# which comes before the entry's last two log sites.
OBSERVER_PHASE_LAST_SITE = dict(PHASE_LAST_SITE, entry_end=LOG["LOG_FOR_EXIT"])
DRIVER_FILE_NAME = "KelVrtThunderbo"
PLATFORM_MODULE = "KelVrtTableServiceDxe"


def record_registers(n):
    """Register of each of record n's 26 bytes, in record byte order."""
    return ([0xA0 + 8 * n + b for b in range(5)] + [0xCF + 16 * n] + [0xA0 + 8 * n + b - 1 for b in range(6, 9)]
            + [0xC0 + 16 * n + i for i in range(15)] + [0x90 + 2 * n, 0x91 + 2 * n])


def record(image, n):
    return bytes(image[r] for r in record_registers(n))


def reported_banks(report):
    """when -> (image, stable) of every "E2E BANK" line, the last of each."""
    banks = {}
    for line in report:
        if line.startswith("E2E BANK "):
            f = fields(line)
            banks[f["when"]] = (bytes.fromhex(f.get("hex", "")), f.get("stable") == "1")
    return banks


class Decoder:
    """tbcrumbs --json with the boots' Guid.xref; each image and its decoding
    are kept in the work directory as bank-NAME.cmos and bank-NAME.json."""

    def __init__(self, tbcrumbs, guid_xref, work):
        self.tbcrumbs, self.guid_xref, self.work = tbcrumbs, guid_xref, work

    def decode(self, image, name):
        path = os.path.join(self.work, "bank-%s.cmos" % name)
        with open(path, "wb") as out:
            out.write(image)
        result = subprocess.run([self.tbcrumbs, "--json", "--guid-xref", self.guid_xref, path], capture_output=True,
                                text=True)
        with open(os.path.join(self.work, "bank-%s.json" % name), "w") as out:
            out.write(result.stdout + result.stderr)
        return parse_decoding(result.stdout, result.returncode)


def parse_decoding(text, status=0):
    """tbcrumbs --json's document as {"status", "initialised", "count",
    "torn": {n: [flags]} (-1: the area's), "records": {n: {"module",
    "entered", "file", "line"}}}; an unreadable document decodes to
    nothing."""
    decoded = {"status": status, "text": text, "initialised": False, "count": None, "torn": {}, "records": {}}
    try:
        document = json.loads(text)
    except ValueError:
        return decoded
    area = document.get("area", {})
    decoded["initialised"] = area.get("status") == "initialised"
    decoded["count"] = area.get("history_count")
    if area.get("flags"):
        decoded["torn"][-1] = area["flags"]
    for entry in document.get("records", []):
        n = entry["record"]
        modules = entry.get("modules", [])
        decoded["records"][n] = {"module": modules[0]["name"] if len(modules) == 1 else None,
                                 "entered": entry.get("time", {}).get("text"),
                                 "file": entry.get("file_name"), "line": entry.get("line")}
        if entry.get("flags"):
            decoded["torn"][n] = entry["flags"]
    return decoded


def check_current(decoded, what, line, faults, flagged_ok=()):
    """Record 0 names the platform's module entry and the driver's file and
    line; nothing flagged but in the records flagged_ok."""
    current = decoded["records"].get(0, {})
    flagged = {n: t for n, t in decoded["torn"].items() if n not in flagged_ok}
    # tbcrumbs' status: 0 a sound bank, 3 one with a flagged record.
    faults.check(decoded["status"] == (3 if decoded["torn"] else 0) and decoded["initialised"],
                 "%s: tbcrumbs decodes an initialised area (status %s)" % (what, decoded["status"]))
    faults.check(current.get("module") == PLATFORM_MODULE and current.get("file") == DRIVER_FILE_NAME
                 and isinstance(line, int) and current.get("line") == line,
                 "%s: the current record names %s, %s line %s (decoded %s)"
                 % (what, PLATFORM_MODULE, DRIVER_FILE_NAME, line, current))
    faults.check(not flagged, "%s: nothing flagged as torn%s (%s)"
                 % (what, " outside records %s" % list(flagged_ok) if flagged_ok else "", flagged))


def check_phases(report, sites, decoder, faults, last_sites=PHASE_LAST_SITE, flagged_ok=()):
    """Each bank the guest reported after a phase of the driver names that
    phase's last log site (last_sites: phase -> message). Returns the
    decodings by phase."""
    banks = reported_banks(report)
    decodings = {}
    for phase in last_sites:
        image, stable = banks.get(phase, (b"", False))
        if not faults.require(len(image) == BANK_SIZE and stable, "the bank after %s was reported whole and read "
                              "alike twice" % phase):
            continue
        decodings[phase] = decoder.decode(image, phase)
        check_current(decodings[phase], "bank after " + phase, site_line(sites, last_sites[phase]), faults, flagged_ok)
    return decodings


def same_record(a, b, owned=()):
    """Equal but for the bytes (record byte numbers) the clock owns."""
    return all(x == y for i, (x, y) in enumerate(zip(a, b)) if i not in owned)


# Record 2's bytes the clock owns (0xB2, 0xB7): byte 2 and byte 8; its
# copy into record 1 carries what the clock had there.
RECORD_2_OWNED = (2, 8)


# The table service's GUID key (115BF96B, byte sum 0x5C), which the boots'
# Guid.xref names.
SERVICE_GUID_KEY = bytes([0x11, 0x5B, 0xF9, 0x6B, 0x5C])


def history_bank():
    """A bank as a board leaves it after four boots: HistoryCount 3, three
    history records and record 0, each its own time stamp (December 20-23,
    10:00-10:15) and line, the module the service, the file the driver's."""
    image = bytearray(BANK_SIZE)
    image[ENABLE_REGISTER], image[HISTORY_COUNT_REGISTER] = 1, 3
    for n in range(4):
        day, hour, minute, line = 20 + n, 10, 5 * n, 0x0100 * (n + 1) + n
        body = SERVICE_GUID_KEY + bytes([0, 12, (day * 8 + hour // 4) & 0xFF, ((hour & 3) * 64 + minute) & 0xFF]) + \
            DRIVER_FILE_NAME.encode() + bytes([line >> 8, line & 0xFF])
        for register, byte in zip(record_registers(n), body):
            image[register] = byte
    return bytes(image)


# The records a full history leaves with the clock's century bytes in them
# after one shift: record 1 (copied from record 2) and record 2 (written to
# 0xB2/0xB7, which do not hold); tbcrumbs rightly flags their time stamps.
CLOCK_TOUCHED_RECORDS = (1, 2)


def check_history_shift(before, after, faults):
    """One boot on a full history: record 1 holds the former record 2,
    record 2 the former 3, record 3 the former record 0, the count stays 3."""
    count = after[HISTORY_COUNT_REGISTER]
    faults.check(count == 3, "history count stays 3 on a full history (0x%02X = %d)" % (HISTORY_COUNT_REGISTER, count))
    for target, source in ((1, 2), (2, 3), (3, 0)):
        owned = RECORD_2_OWNED if 2 in (target, source) else ()
        faults.check(same_record(record(after, target), record(before, source), owned),
                     "history record %d holds the former record %d (%s, was %s)"
                     % (target, source, record(after, target).hex(), record(before, source).hex()))


class Monitor:
    """QEMU's QMP socket: its human monitor's port commands read and write
    the bank (o /b 0x72 R, then i /b 0x73) while the machine is stopped."""

    def __init__(self, path, timeout=10):
        deadline = time.time() + timeout
        while True:
            try:
                self.socket = socket.socket(socket.AF_UNIX)
                self.socket.connect(path)
                break
            except OSError:
                self.socket.close()
                if time.time() > deadline:
                    raise
                time.sleep(0.05)
        self.stream = self.socket.makefile("rw")
        self.events = []
        json.loads(self.stream.readline())
        self.command("qmp_capabilities")

    def command(self, name, **arguments):
        self.stream.write(json.dumps({"execute": name, "arguments": arguments}) + "\n")
        self.stream.flush()
        while True:
            reply = json.loads(self.stream.readline())
            if "event" in reply:
                self.events.append(reply)
            elif "error" in reply:
                raise RuntimeError("QMP %s: %s" % (name, reply["error"]))
            else:
                return reply.get("return")

    def wait_event(self, names, timeout):
        """The first event named in names (seen before or now), or None."""
        self.socket.settimeout(timeout)
        try:
            while not any(e["event"] in names for e in self.events):
                reply = json.loads(self.stream.readline())
                if "event" in reply:
                    self.events.append(reply)
        except (socket.timeout, ValueError, OSError):
            return None
        finally:
            self.socket.settimeout(None)
        return next(e for e in self.events if e["event"] in names)

    def human(self, line):
        return self.command("human-monitor-command", **{"command-line": line})

    def read_bank(self):
        """The bank of a stopped machine: nothing writes it meanwhile, so one
        read is the bank (a running machine's is read twice and compared,
        BreadcrumbBank.h)."""
        image = bytearray(BANK_SIZE)
        for register in range(FIRST_REGISTER, BANK_SIZE):
            self.human("o /b 0x72 0x%X" % register)
            image[register] = int(self.human("i /b 0x73").split("=")[-1], 16)
        return bytes(image)

    def write_bank(self, image):
        # The bank's clock halted first (register B's SET bit), so that its
        # century registers keep the bytes written (e2e/guest/Observer.cpp).
        self.human("o /b 0x72 0x8B")
        register_b = int(self.human("i /b 0x73").split("=")[-1], 16)
        self.human("o /b 0x72 0x8B")
        self.human("o /b 0x73 0x%X" % (register_b | 0x80))
        for register in CARRIED:
            self.human("o /b 0x72 0x%X" % register)
            self.human("o /b 0x73 0x%X" % image[register])

    def close(self):
        self.socket.close()


def write_log(work):
    """The index and data writes to 0x72/0x73 in order, as bytes (the
    boot's memory trace keeps them: CallTrace.Capture)."""
    path = os.path.join(work, "writes.trace")
    log = bytearray()
    pattern = re.compile(r"addr 0x(7[23]) value 0x([0-9a-f]+) size 1 name 'rtc")
    if os.path.exists(path):
        for line in open(path, errors="replace"):
            match = pattern.search(line)
            if match:
                log.append(int(match.group(2), 16))
    return bytes(log)
