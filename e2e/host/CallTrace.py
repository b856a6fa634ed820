"""A QEMU boot of the driver, call by call, against tbsim's trace of the
same board.

On QEMU the driver's boundary is narrow: every configuration access, the
command port, the post codes and the stalls go through the platform table
service, which the test's recorder wraps; only the clock and the extended
CMOS bank (ports 0x70-0x73) are reached directly. QEMU's memory trace
(-trace memory_region_ops_read/write) sees the bus; the recorder writes a
mark for each call it records, with the call's answer, to a port nothing
decodes (e2e/guest/TraceMarks.h), and marks where the test's own accesses,
the earlier phases' lines and the driver's phases begin. Both sides are
normalised to one sequence of calls, a line each, and compared:

  Capture(work)          the trace through a FIFO, only the accesses that
                         matter kept (work/accesses.txt); the raw trace never
                         reaches the disk
  boot_sequences(...)    the calls of each boot in such a file
  tbsim_sequence(...)    the calls of tbsim's trace, of the kinds a boot shows
  verdict(work, tbsim, board_file)   (equal, text); work keeps
                         calls-qemu.txt, calls-tbsim.txt and calls-diff.txt

  CallTrace.py WORK --tbsim tbsim --board board.json   the verdict again
"""
import argparse
import difflib
import json
import os
import re
import subprocess
import sys
import threading

# What the trace keeps: the clock and the bank, the mark port, the post-code
# port, the PCI Express window and the debug consoles (the command ports).
# grep -F sifts the raw trace (a million lines a boot) first, at a small
# part of the cost of reading each line here.
KEPT_REGIONS = {"rtc", "rtc-index", "io", "ioport80", "pcie-mmcfg-mmio", "isa-debugcon"}
SIEVE = ["grep", "-a", "-F", "-e", "name 'rtc", "-e", "name 'io", "-e", "name 'pcie-mmcfg-mmio'",
         "-e", "name 'isa-debugcon'"]
TRACE_LINE = re.compile(r"memory_region_ops_(read|write) cpu (\d+) mr \S+ addr 0x([0-9a-f]+) value 0x([0-9a-f]+) "
                        r"size (\d) name '([^']*)'")
MARK_PORT = 0xE0
REPORT_PORT = 0xE9
CLOCK_PORTS = (0x70, 0x71)
BANK_PORTS = (0x72, 0x73)
POST_CODE_PORT = 0x80
PCIE_WINDOW = 0xB0000000
PCIE_WINDOW_SIZE = 256 << 20

# e2e/guest/TraceMarks.h
MARK_CALL, MARK_ADD_SSDT, MARK_NAME, MARK_TABLE_BASE = 0x01, 0x02, 0x03, 0x04
MARK_BOOT = 0x08
MARK_QUIET_BEGIN, MARK_QUIET_END = 0x10, 0x11
MARK_HOOK_BEGIN, MARK_HOOK_END = 0x20, 0x21
MARK_ENTRY_BEGIN, MARK_ENTRY_END = 0x30, 0x31
MARK_READY_TO_BOOT, MARK_EXIT_BOOT_SERVICES = 0x40, 0x41
MARK_DONE = 0x4F

# e2e/guest/StandIn.h
OPS = ["MmioRead8", "MmioRead32", "MmioWrite8", "MmioWrite32", "PciRead8", "IoWrite8", "PostCode", "SetGpio",
       "Stall", "GetTablePtr", "EventPinToGpe", "RootPortAslName", "ByteToHexAscii", "AddSsdtTable", "SsdtWrite",
       "DebugPrint"]
SSDT_FILES = ["2BB5FD7A-5C26-4B8C-8BF3-6A98BDA10FBB", "F5693339-C6EA-438A-8B61-BBD4E6139B2B",
              "4680339A-509A-4241-B3D3-E611D05098BB"]
GROUPS = {"7CE88FB3-4BD7-4679-87A8-A8D8DEE50D2B": "ready_to_boot",
          "27ABF055-B1B8-4C26-8048-748F37BAA2DF": "exit_boot_services"}
SIGNALS = ("ready_to_boot", "exit_boot_services")

# The line kinds of tbsim's trace a QEMU boot shows. The boot-service calls,
# the PCD reads and the hook's own Log lines are not seen (a Log shows as
# its port accesses); ModuleExit only where the boot starts the driver
# itself (the stand-in), which the capture says.
SEEN_KINDS = {"HookMessage", "ModuleEntry", "Signal", "GetTablePtr", "MmioRead8", "MmioRead32", "MmioWrite8",
              "MmioWrite32", "PciRead8", "IoWrite8", "PostCode", "SetGpio", "Stall", "EventPinToGpe",
              "RootPortAslName", "ByteToHexAscii", "AddSsdtTable", "SsdtWrite", "DebugPrint", "PortRead",
              "PortWrite"}
# The fields each kind is compared by, in the order both sides write them
# (a DebugPrint's text is the report's, not the trace's).
FIELDS = {"MmioRead8": ("address", "value"), "MmioRead32": ("address", "value"),
          "MmioWrite8": ("address", "value"), "MmioWrite32": ("address", "value"),
          "PciRead8": ("bus", "device", "function", "register", "value"), "IoWrite8": ("port", "value"),
          "PostCode": ("code",), "SetGpio": ("pin", "level"), "Stall": ("microseconds",),
          "GetTablePtr": ("signature", "found"), "EventPinToGpe": ("pin", "value"),
          "RootPortAslName": ("device", "function", "value"), "ByteToHexAscii": ("byte", "value"),
          "AddSsdtTable": ("guid", "status"), "SsdtWrite": ("guid", "offset", "before", "after"),
          "DebugPrint": ("level",), "PortRead": ("port", "value"), "PortWrite": ("port", "value"),
          "ModuleExit": ("status",)}
STATUS_NAMES = {0: "Success", 1: "Load Error", 2: "Invalid Parameter", 3: "Unsupported", 4: "Bad Buffer Size",
                5: "Buffer Too Small", 6: "Not Ready", 7: "Device Error", 8: "Write Protected",
                9: "Out of Resources", 14: "Not Found", 15: "Access Denied", 18: "Time out", 21: "Aborted"}
ERROR_BIT = 1 << 63


def status_name(status):
    """A status as tbsim's trace prints it (the names the driver meets)."""
    code = status & ~ERROR_BIT
    if status == 0 or (status & ERROR_BIT and code in STATUS_NAMES and code):
        return STATUS_NAMES[code]
    return "%08X" % (status & 0xFFFFFFFF)


# ---- Capture

class Capture:
    """QEMU's memory trace of one run through a FIFO in work, sifted by
    grep as it comes: arguments() for QEMU's command line, finish() after
    QEMU ended. Only the accesses the comparison needs are kept
    (work/accesses.txt, a few hundred KiB; the raw trace is 100-150 MB);
    the writes to the bank also go to work/writes.trace, where
    Bank.write_log reads the breadcrumb writes in order."""

    def __init__(self, work, name="accesses.txt"):
        self.work = work
        self.fifo = os.path.join(work, "memory-trace.fifo")
        self.accesses_path = os.path.join(work, name)
        self.kept = 0
        if os.path.exists(self.fifo):
            os.remove(self.fifo)
        os.mkfifo(self.fifo)
        self.sieve = subprocess.Popen(SIEVE + [self.fifo], stdout=subprocess.PIPE,
                                      text=True, errors="replace")
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def arguments(self):
        return ["-trace", "memory_region_ops_read", "-trace", "memory_region_ops_write", "-D", self.fifo]

    def _read(self):
        with open(self.accesses_path, "w") as kept, open(os.path.join(self.work, "writes.trace"), "w") as writes:
            for line in self.sieve.stdout:
                match = TRACE_LINE.match(line)
                if match is None:
                    continue
                kind, _, address, value, size, region = match.groups()
                address = int(address, 16)
                if region not in KEPT_REGIONS or (region == "isa-debugcon" and address == REPORT_PORT):
                    continue
                kept.write("%s %X %X %s %s\n" % (kind[0], address, int(value, 16), size, region))
                self.kept += 1
                if kind == "write" and region.startswith("rtc"):
                    writes.write(line)

    def finish(self):
        """Waits for the reader; a QEMU that never opened the FIFO is let go."""
        try:
            os.close(os.open(self.fifo, os.O_WRONLY | os.O_NONBLOCK))
        except OSError:
            pass  # grep is past its open: QEMU was the writer
        self.thread.join()
        self.sieve.wait()
        os.remove(self.fifo)
        print("memory trace: %d accesses kept in %s" % (self.kept, self.accesses_path))
        return self.accesses_path


def read_accesses(path):
    """(kind 'r'/'w', address, value, size, region) of each kept access."""
    accesses = []
    with open(path) as kept:
        for line in kept:
            kind, address, value, size, region = line.split()
            accesses.append((kind, int(address, 16), int(value, 16), int(size), region))
    return accesses


# ---- The boot's side

def call_line(kind, **fields):
    """One call as the comparison sees it: its kind and its fields in a
    fixed order, numbers in hex."""
    parts = [kind]
    for name, value in fields.items():
        parts.append("%s=%s" % (name, "0x%X" % value if isinstance(value, int) and not isinstance(value, bool)
                                else value))
    return " ".join(parts)


def signature_text(value):
    return "".join(chr((value >> shift) & 0xFF) for shift in (0, 8, 16, 24))


def config_fields(address):
    offset = (address - PCIE_WINDOW) & 0xFFFFFFFF
    return {"bus": (offset >> 20) & 0xFF, "device": (offset >> 15) & 0x1F, "function": (offset >> 12) & 7,
            "register": offset & 0xFFF}


def recorded_call(op, a, b, c):
    """A call the recorder noted (TraceCall), as a line, or None for one the
    boot's side writes from other marks (AddSsdtTable, SsdtWrite)."""
    if op in ("MmioRead8", "MmioRead32", "MmioWrite8", "MmioWrite32"):
        return call_line(op, address=a, value=b)
    if op == "PciRead8":
        return call_line(op, **config_fields(a), value=b)
    simple = {"IoWrite8": lambda: call_line(op, port=a, value=b),
              "PostCode": lambda: call_line(op, code=a),
              "SetGpio": lambda: call_line(op, pin=a, level=b),
              "Stall": lambda: call_line(op, microseconds=a),
              "GetTablePtr": lambda: call_line(op, signature=signature_text(a), found=bool(b)),
              "EventPinToGpe": lambda: call_line(op, pin=a, value=b),
              "RootPortAslName": lambda: call_line(op, device=a, function=c, value=b),
              "ByteToHexAscii": lambda: call_line(op, byte=a, value=b),
              "DebugPrint": lambda: call_line(op, level=a)}
    return simple[op]() if op in simple else None


def changed_span(before, after):
    """(first, last + 1) of the bytes that differ, or None."""
    differ = [i for i in range(len(before)) if before[i] != after[i]]
    return (differ[0], differ[-1] + 1) if differ else None


def words_bytes(words):
    return b"".join(w.to_bytes(4, "little") for w in words)


class BootSide:
    """Builds one boot's sequence from its accesses in order."""

    def __init__(self):
        self.calls = []          # lines, or lists to be filled later (placeholders)
        self.kinds = set(SEEN_KINDS)
        self.bus_faults = []     # the recorder against what the bus saw
        self.quiet = False
        self.hook = False
        self.done = False
        self.clock = []          # clock accesses waiting for the next bank access
        self.after_bank = False  # the last access kept was the bank's, no mark since
        self.pending_add = None  # AddSsdtTable's line until its status
        self.pending_names = []  # SsdtWrite lines until the table's buffer
        self.last_bus = None     # the last window or port access of the service
        self.expect_write = None  # a recorded write the bus must show next

    def port_access(self, kind, port, value):
        if self.quiet or self.done:
            return
        line = call_line("PortRead" if kind == "r" else "PortWrite", port=port, value=value)
        if port in CLOCK_PORTS and not self.hook:
            # The driver reads the clock only amid a breadcrumb's bank
            # accesses; the firmware's clock driver runs between its calls.
            if self.after_bank:
                self.clock.append(line)
            return
        self.calls.extend(self.clock)
        self.clock = []
        self.calls.append(line)
        self.after_bank = True

    def mark(self, mark, value, words):
        """A mark ends any run of clock accesses: they were not the driver's."""
        self.clock = []
        self.after_bank = False
        if mark == MARK_QUIET_BEGIN:
            self.quiet = True
        elif mark == MARK_QUIET_END:
            self.quiet = False
        elif self.done:
            return
        elif mark == MARK_HOOK_BEGIN:
            self.hook = True
            self.calls.append("HookMessage")
        elif mark == MARK_HOOK_END:
            self.hook = False
        elif mark == MARK_ENTRY_BEGIN:
            self.calls.append("ModuleEntry")
        elif mark == MARK_ENTRY_END:
            self.kinds.add("ModuleExit")
            self.calls.append(call_line("ModuleExit", status=status_name(words[0] | words[1] << 32)))
        elif mark == MARK_READY_TO_BOOT:
            self.calls.append("Signal ready_to_boot")
        elif mark == MARK_EXIT_BOOT_SERVICES:
            self.calls.append("Signal exit_boot_services")
        elif mark == MARK_DONE:
            self.done = True
        elif mark == MARK_ADD_SSDT:
            self.pending_add = [call_line("AddSsdtTable", guid=SSDT_FILES[value] if value < 3 else "index%d" % value)]
            self.calls.append(self.pending_add)
        elif mark == MARK_NAME:
            self.name_offered(value, words)
        elif mark == MARK_TABLE_BASE:
            for placeholder, name, before, after in self.pending_names:
                first, end = changed_span(before, after)
                placeholder.append(call_line("SsdtWrite", guid=SSDT_FILES[value] if value < 3 else "index%d" % value,
                                             offset=name - words[0] + first, before=before[first:end].hex().upper(),
                                             after=after[first:end].hex().upper()))
            self.pending_names = []
        elif mark == MARK_CALL:
            self.recorded(OPS[value & 0xFF] if (value & 0xFF) < len(OPS) else "?", *words)

    def name_offered(self, index, words):
        placeholder = []
        self.calls.append(placeholder)
        self.pending_names.append((placeholder, words[0], words_bytes(words[1:4]), words_bytes(words[4:7])))

    def recorded(self, op, a, b, c):
        self.check_read_on_bus(op, a, b)
        if op == "AddSsdtTable":
            if self.pending_add is not None:
                self.pending_add[0] += " status=" + status_name(b | c << 32)
                self.pending_add = None
            return
        line = recorded_call(op, a, b, c)
        if line is not None:
            self.calls.append(line)
        if op in ("MmioWrite8", "MmioWrite32") and in_window(a):
            self.expect_write = ("pcie-mmcfg-mmio", a, b, 1 if op == "MmioWrite8" else 4, line)
        elif op == "IoWrite8":
            self.expect_write = (None, a, b, 1, line)
        elif op == "PostCode":
            self.expect_write = ("ioport80", POST_CODE_PORT, a & 0xFF, 1, line)

    def check_read_on_bus(self, op, a, b):
        """A read the recorder noted is the service's last window access."""
        if op not in ("MmioRead8", "MmioRead32", "PciRead8") or not in_window(a):
            return
        size = 4 if op == "MmioRead32" else 1
        if self.last_bus != ("r", a, b, size):
            self.bus_faults.append("%s address=0x%X: the recorder says 0x%X, the bus's last access was %s"
                                   % (op, a, b, self.last_bus))

    def bus_access(self, kind, address, value, size, region):
        self.last_bus = (kind, address, value & ((1 << (8 * size)) - 1), size)
        if kind == "w" and self.expect_write is not None:
            want_region, want_address, want_value, want_size, line = self.expect_write
            if (want_region in (None, region) and want_address == address and want_size == size):
                if want_value != value:
                    self.bus_faults.append("%s: the bus saw value 0x%X" % (line, value))
                self.expect_write = None

    def finish(self):
        if self.expect_write is not None:
            self.bus_faults.append("%s: never seen on the bus" % self.expect_write[4])
        lines = []
        for call in self.calls:
            if isinstance(call, list):
                lines.extend(call)
            else:
                lines.append(call)
        return lines


def in_window(address):
    return (address - PCIE_WINDOW) & 0xFFFFFFFF < PCIE_WINDOW_SIZE


def boot_sequences(accesses):
    """The boots in the accesses (a reset starts another in the same QEMU):
    each a (calls, kinds, bus faults) triple."""
    boots, side, words, want = [], None, [], 0
    header = None
    for kind, address, value, size, region in accesses:
        if region == "io" and address == MARK_PORT and kind == "w" and size == 4:
            if want:
                words.append(value)
                want -= 1
                if want == 0:
                    side.mark(header[0], header[1], words)
                continue
            mark, count, own = value >> 24, (value >> 16) & 0xFF, value & 0xFFFF
            if mark == MARK_BOOT or side is None:
                side = BootSide()
                boots.append(side)
                if mark == MARK_BOOT:
                    continue
            header, words, want = (mark, own), [], count
            if count == 0:
                side.mark(mark, own, [])
            continue
        if side is None:
            continue
        if region.startswith("rtc") and (address in CLOCK_PORTS or address in BANK_PORTS):
            side.port_access(kind, address, value)
        elif region in ("pcie-mmcfg-mmio", "ioport80", "isa-debugcon", "io"):
            side.bus_access(kind, address, value, size, region)
    return [(side.finish(), side.kinds, side.bus_faults) for side in boots]


# QEMU's clock behind the bank has one register behind 0xB2 and 0xB7 (its
# century byte): the last byte written to either is read at both.
BANK_ALIASES = {0xB7: 0xB2}


def bank_at_boot(accesses, boot):
    """The bank as the boot-th boot of a run finds it (a reset carries it
    over): QEMU's empty bank with every write before that boot's first mark
    applied, the aliased registers reading their one byte."""
    image, index, boots = bytearray(256), 0, -1
    for kind, address, value, size, region in accesses:
        if region == "io" and address == MARK_PORT and kind == "w" and value >> 24 == MARK_BOOT:
            boots += 1
            if boots == boot:
                break
        elif kind == "w" and region.startswith("rtc") and address == BANK_PORTS[0]:
            index = value
        elif kind == "w" and region.startswith("rtc") and address == BANK_PORTS[1]:
            image[BANK_ALIASES.get(index, index)] = value
    for alias, register in BANK_ALIASES.items():
        image[alias] = image[register]
    return bytes(image)


# ---- tbsim's side

def tbsim_sequence(trace_lines, board_events, kinds):
    """tbsim's trace as the boot's side writes it: the kinds in kinds only,
    Log lines left out (their port accesses stay), and each signal of the
    board's events as a Signal line where the firmware signalled it (tbsim
    writes a Notify only for an event the driver created)."""
    signals = [e for e in board_events if e in SIGNALS]
    groups, calls = {}, []

    def signal_until(group):
        while signals:
            calls.append("Signal " + signals[0])
            if signals.pop(0) == group:
                return

    for text in trace_lines:
        entry = json.loads(text)
        op = entry.pop("op")
        if op == "CreateEventEx" and entry.get("event") is not None:
            groups[entry["event"]] = GROUPS.get(entry.get("group"), entry.get("group"))
        if op == "Notify":
            signal_until(groups.get(entry["event"]))
            continue
        if op not in kinds:
            continue
        calls.append(call_line(op, **{name: entry[name] for name in FIELDS.get(op, ())}))
    signal_until(None)
    return calls


def run_tbsim(tbsim, board_file, work, cmos_in=None, suffix=""):
    """tbsim's trace of the board (work/tbsim-trace<suffix>.jsonl) as lines."""
    trace = os.path.join(work, "tbsim-trace%s.jsonl" % suffix)
    command = [tbsim, board_file, "--trace", trace]
    if cmos_in:
        command += ["--cmos-in", cmos_in]
    result = subprocess.run(command, capture_output=True, text=True)
    if result.returncode != 0:
        raise RuntimeError("tbsim %s failed (%d): %s" % (board_file, result.returncode, result.stderr.strip()))
    with open(trace) as lines:
        return lines.read().splitlines()


# ---- The board as the boot ran it

def hook_messages(guid_xref, pei_core_file_guid=None):
    """The earlier phases' lines the test's images hand the breadcrumb hook
    before the driver runs (e2e/guest/EarlierPhases.cpp), from the boots'
    Guid.xref (or the package's and the PEI core's GUID apart)."""
    names = {"PeiCore": pei_core_file_guid} if pei_core_file_guid else {}
    with open(guid_xref) as xref:
        for line in xref:
            if line.strip():
                guid, name = line.split()
                names[name] = guid
    return ["PeiCore.Entry(0xFFE80000) [%s]\n" % names["PeiCore"],
            "KelVrtTableServiceDxe.Entry() [%s]\n" % names["KelVrtTableServiceDxe"]]


def board_as_booted(data, guid_xref, signals_again=False, pei_core_file_guid=None):
    """The board file as the boot ran it, for the comparison of its calls
    with tbsim's: the earlier phases' lines the test's images log, and with
    signals_again one ready-to-boot signal more before exit-boot-services
    (the boot application signals it after OVMF's boot manager did)."""
    data = dict(data, hook_messages=hook_messages(guid_xref, pei_core_file_guid))
    if signals_again:
        events = list(data.get("events", ["ready_to_boot", "exit_boot_services"]))
        at = events.index("exit_boot_services") if "exit_boot_services" in events else len(events)
        data["events"] = events[:at] + ["ready_to_boot"] + events[at:]
    return data



# ---- The comparison

def first_difference(qemu, tbsim, stopped=False):
    """The index of the first call that differs, or None when equal;
    stopped: the boot ended early (stopped by the test), so only its calls
    must equal the start of tbsim's."""
    for index, (a, b) in enumerate(zip(qemu, tbsim)):
        if a != b:
            return index
    if len(qemu) == len(tbsim) or (stopped and len(qemu) < len(tbsim)):
        return None
    return min(len(qemu), len(tbsim))


def around(calls, index, before=3, after=3):
    lines = []
    for number in range(max(0, index - before), min(len(calls), index + after + 1)):
        lines.append("%s %6d %s" % (">" if number == index else " ", number, calls[number]))
    return lines or ["    (no calls)"]


def compare(qemu, tbsim, stopped=False):
    """(equal, text): the first differing call with a few around it."""
    index = first_difference(qemu, tbsim, stopped)
    if index is None:
        return True, "%d calls equal%s" % (len(qemu), " (the boot stopped; tbsim went on to %d)" % len(tbsim)
                                            if len(qemu) != len(tbsim) else "")
    what = ("call %d differs" % index if index < min(len(qemu), len(tbsim)) else
            "call %d: %s ends there" % (index, "the boot" if len(qemu) == index else "tbsim"))
    text = ["%s (QEMU %d calls, tbsim %d)" % (what, len(qemu), len(tbsim)), "  QEMU:"]
    text += ["  " + line for line in around(qemu, index)]
    text += ["  tbsim:"] + ["  " + line for line in around(tbsim, index)]
    return False, "\n".join(text)


def write_sequences(work, qemu, tbsim, suffix=""):
    for name, calls in (("calls-qemu", qemu), ("calls-tbsim", tbsim)):
        with open(os.path.join(work, name + suffix + ".txt"), "w") as out:
            out.write("\n".join(calls) + "\n")
    with open(os.path.join(work, "calls-diff" + suffix + ".txt"), "w") as out:
        out.writelines(difflib.unified_diff([c + "\n" for c in tbsim], [c + "\n" for c in qemu],
                                            "tbsim", "qemu", n=3))


def verdict(work_dir, tbsim_path, board_file, boot=0, stopped=False, cmos_in=None, accesses="accesses.txt",
            tag=None):
    """The boot's calls (work_dir/accesses, from Capture) against tbsim's
    run of board_file: (equal, text). boot: which boot of the run (a reset
    starts another); stopped: the boot was stopped by the test, so its calls
    are a beginning of tbsim's; cmos_in: the bank tbsim starts from; tag:
    the suffix of the files written (default: from accesses and boot)."""
    path = os.path.join(work_dir, accesses)
    if not os.path.exists(path):
        return False, "no memory trace of the boot (%s)" % path
    boots = boot_sequences(read_accesses(path))
    if boot >= len(boots):
        return False, "the memory trace holds %d boot(s) of the driver's test images, not %d" % (len(boots), boot + 1)
    qemu, kinds, bus_faults = boots[boot]
    if stopped:
        # The stop comes inside a call, before the service carries it out.
        bus_faults = [fault for fault in bus_faults if not fault.endswith("never seen on the bus")]
    with open(board_file) as board:
        events = json.load(board).get("events", ["ready_to_boot", "exit_boot_services"])
    suffix = tag if tag is not None else \
        os.path.splitext(accesses)[0][len("accesses"):] + ("" if boot == 0 else "-boot%d" % (boot + 1))
    tbsim = tbsim_sequence(run_tbsim(tbsim_path, board_file, work_dir, cmos_in, suffix), events, kinds)
    write_sequences(work_dir, qemu, tbsim, suffix)
    equal, text = compare(qemu, tbsim, stopped)
    if bus_faults:
        equal = False
        text += "\nthe recorder and the bus disagree:\n  " + "\n  ".join(bus_faults[:5])
    return equal, "%s (board %s; %s)" % (text, board_file, os.path.join(work_dir, "calls-diff%s.txt" % suffix))


def check(faults, work, tbsim, board, name="board-tbsim.json", **options):
    """A runner's check: board (a tbsim board, derived from the boot's)
    written to work/name, the boot's calls against tbsim's (verdict's
    options)."""
    path = os.path.join(work, name)
    with open(path, "w") as out:
        json.dump(board, out, indent=1)
    try:
        equal, text = verdict(work, tbsim, path, **options)
    except (OSError, RuntimeError, ValueError) as failure:
        equal, text = False, "could not be compared: %s" % failure
    faults.check(equal, "the driver's calls on QEMU equal tbsim's on the derived board: " + text)
    return equal


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("work", help="the boot's work folder (accesses.txt)")
    parser.add_argument("--tbsim", required=True)
    parser.add_argument("--board", required=True, help="the board file for tbsim")
    parser.add_argument("--boot", type=int, default=1, help="which boot of the run (1: the first)")
    parser.add_argument("--stopped", action="store_true", help="the boot was stopped: a beginning of tbsim's")
    parser.add_argument("--cmos-in", help="the bank tbsim starts from")
    args = parser.parse_args()
    equal, text = verdict(args.work, args.tbsim, args.board, args.boot - 1, args.stopped, args.cmos_in)
    print(("EQUAL " if equal else "DIFFERENT ") + text)
    return 0 if equal else 1


if __name__ == "__main__":
    sys.exit(main())
