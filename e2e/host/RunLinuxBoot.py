#!/usr/bin/env python3
"""A Linux boot on the patched firmware: OVMF dispatches the table service
and the driver from its DXE volume, its boot manager signals ready-to-boot
and starts the kernel (QEMU's -kernel), the kernel's EFI stub calls
ExitBootServices, and Linux's ACPI interpreter loads the driver's tables
beside QEMU's own DSDT, after a platform-scope SSDT (the embedded controller
our tables call) and a probe SSDT whose devices answer questions through
_STA. The initramfs's /init reports the tables, the probe answers, the PCI
root port's firmware node, the breadcrumbs it reads from the live bank with
tbcrumbs and dmesg on the second serial port and powers off. The bank is
given a full history before the boot (through QEMU's monitor), which the
boot must shift by one.

Boards: "command" (rtd3_level 0: two tables, the resource command at exit) and
"rtd3" (runtime D3: all three tables, no command)."""
import argparse
import glob
import os
import re
import shutil
import subprocess
import sys

import Bank as bank
import Board
import CallTrace
import DriverChecks as checks
import Harness as harness
import RealBoot as real

LINUX_BOARDS = ("command", "rtd3")  # in e2e/boards
ROOT_PORT = "S11_"  # QEMU's name of the root port at 0:2.1, what the boards answer
PORT = "\\_SB.PCI0." + ROOT_PORT
EC = "\\_SB.PCI0.LPC0.EC0_"
ACPI_FAULT = re.compile(r"ACPI Error|ACPI BIOS Error|ACPI Exception|ACPI Warning")
TABLE_LINE = re.compile(r"ACPI: SSDT 0x[0-9A-Fa-f]+ [0-9A-Fa-f]+ \(v\d+ KELVRT (\w+)")
DRIVER_TABLES = {0: "TBTDEV", 1: "TBTQEVT", 2: "TBTRTD3"}


def query_methods(board):
    """The names XQ51 and XQ52 become with event_type 2: _Qxx for event_pin
    and event_pin + 1."""
    pin = Board.field(board, "thunderbolt.event_pin")
    return ["_Q%02X" % pin, "_Q%02X" % (pin + 1)]


def probes(board, live_bus):
    """(question, ASL expression answered by _STA, expected answer). live_bus
    is the root port's secondary bus at ready-to-boot, which the driver reads
    then and writes into M334 (the prediction need not hold on every board)."""
    rtd3 = Board.field(board, "thunderbolt.rtd3_level") > 1
    first, second = query_methods(board)

    def exists(path, expected):
        return ("%s %s" % (path, "exists" if expected else "is absent"), "CondRefOf (%s)" % path, int(expected))

    questions = [exists(PORT + "." + name, True) for name in ("TBHP", "M334", "_S0W", "TBTC")]
    questions += [exists(EC + "." + name, True) for name in (first, second, "ECM0")]
    questions += [exists(path, False) for path in ("\\_SB.PCI0.GPPX", EC + ".XQ51", EC + ".XQ52", EC + ".M042")]
    for name in ("_PR0", "_PR3", "_DSD", "_RMV", "_DSW", "_PRW"):
        questions.append(exists(PORT + "." + name, rtd3))
    if rtd3:
        questions += [exists(PORT + "." + name, False) for name in ("XPR0", "XPR3", "XS0W", "XDSD", "XRMV", "XDSW",
                                                                     "XPRW")]
    else:
        questions.append(exists(PORT + ".YS0W", False))
    questions.append(("%s._S0W is %d" % (PORT, 4 if rtd3 else 3), PORT + "._S0W", 4 if rtd3 else 3))
    # A query method calls the port's hot-plug method, which reaches the
    # embedded controller through M042 renamed to ECM0: ECLC keeps the event.
    questions.append(("%s reaches the renamed ECM0 (ECLC = 0x51)" % first, "CALL " + first, 0x51))
    questions.append(("%s reaches the renamed ECM0 (ECLC = 0x52)" % second, "CALL " + second, 0x52))
    # The driver writes M334 only with runtime D3; without it the bytes stay 0.
    m334 = [Board.field(board, "thunderbolt." + name) for name in ("port_tag", "root_port_device", "root_port_function")]
    m334 = m334 + [live_bus] if rtd3 else [0, 0, 0, 0]
    for index, (what, expected) in enumerate(zip(("tag", "device", "function", "bus"), m334)):
        questions.append(("M334 byte %d (%s) is 0x%X" % (index, what, expected),
                          "DerefOf (%s.M334 [%d])" % (PORT, index), expected))
    return questions


def probe_asl(questions):
    externals = {PORT + ".M334": "BuffObj", PORT + "._S0W": "IntObj", EC + ".ECLC": "IntObj"}
    for _, expression, _ in questions:
        if expression.startswith("CALL "):
            externals[EC + "." + expression.split()[1]] = "MethodObj"
        for path in re.findall(r"CondRefOf \((\S+)\)", expression):
            externals.setdefault(path, "UnknownObj")
    lines = ['DefinitionBlock ("", "SSDT", 1, "KELVRT", "PROBE", 0x00000001)', "{"]
    lines += ["    External (%s, %s)" % (path, kind) for path, kind in sorted(externals.items())]
    lines += ["    Scope (\\_SB)", "    {"]
    for number, (question, expression, _) in enumerate(questions):
        lines += ["        // %s" % question,
                  "        Device (P%03X)" % number, "        {",
                  '            Name (_HID, "KVPB%04X")' % number,
                  "            Method (_STA, 0, Serialized)", "            {"]
        if expression.startswith("CALL "):
            lines += ["                %s.%s ()" % (EC, expression.split()[1]),
                      "                Return (0x0F | (%s.ECLC << 0x08))" % EC]
        elif expression.startswith("CondRefOf"):
            lines += ["                If (%s)" % expression, "                {",
                      "                    Return (0x010F)", "                }", "                Return (0x0F)"]
        else:
            lines += ["                Return (0x0F | (%s << 0x08))" % expression]
        lines += ["            }", "        }"]
    lines += ["    }", "}"]
    return "\n".join(lines) + "\n"


def compile_asl(source, work, name):
    base = os.path.join(work, name)
    result = subprocess.run(["iasl", "-p", base, source], capture_output=True, text=True)
    if result.returncode != 0:
        sys.exit("e2e linux: iasl failed on %s:\n%s" % (source, result.stdout + result.stderr))
    return base + ".aml"


def newest_kernel():
    """The newest installed kernel whose build has /dev/port (the bank is
    read through it), as the build picks it."""
    def has_devport(path):
        config = path.replace("/boot/vmlinuz-", "/boot/config-")
        return os.path.exists(config) and "CONFIG_DEVPORT=y\n" in open(config, errors="replace").read()

    kernels = [k for k in glob.glob("/boot/vmlinuz-*") if has_devport(k)]
    if not kernels:
        sys.exit("e2e linux: no /boot/vmlinuz-* with /dev/port (make setup installs linux-image-amd64)")

    def version(path):
        return [int(p) if p.isdigit() else p for p in re.split(r"[.-]", path[len("/boot/vmlinuz-"):])]
    return sorted(kernels, key=version)[-1]


def unescape(line):
    return re.sub(r"\x1b\[[0-9;=?]*[A-Za-z]", "", line).strip()


def timeline(serial):
    """OVMF's console, the service's report and the kernel's console, in the
    order they happened (one file): report lines from their "E2E " on."""
    lines = []
    for line in serial.replace("\r", "").splitlines():
        line = unescape(line)
        lines.append(line[line.index("E2E "):] if "E2E " in line else line)
    return lines


def linux_lines(path, tag):
    text = open(path, errors="replace").read().replace("\r", "") if os.path.exists(path) else ""
    return [line[len(tag):] for line in text.splitlines() if line.startswith(tag)]


# QEMU's DSDT describes each mc146818rtc, the extended bank's one too, as
# \_SB.PCI0.SF8.RTC: Linux reports the second as a duplicate name, once
# with the name and once in general terms. A QEMU quirk, not the driver's.
SECOND_CLOCK_NAME = re.compile(r"Failure creating named object \[\\_SB\.PCI0\.SF8\.RTC\], AE_ALREADY_EXISTS")
DUPLICATE_FOLLOW_UP = re.compile(r"ACPI Error: AE_ALREADY_EXISTS, During name lookup/catalog")


def without_second_clock_name(dmesg):
    """dmesg's ACPI errors and warnings but the second clock's duplicate name."""
    errors, previous = [], None
    for line in dmesg:
        if ACPI_FAULT.search(line) and not SECOND_CLOCK_NAME.search(line) and not (
                previous is not None and SECOND_CLOCK_NAME.search(previous) and DUPLICATE_FOLLOW_UP.search(line)):
            errors.append(line)
        previous = line
    return errors


def keep_tables(linux, work):
    """Writes the tables Linux saw to linux-tables/; returns name -> bytes."""
    folder = os.path.join(work, "linux-tables")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    tables = {}
    for line in linux:
        if line.startswith("TABLE "):
            f = harness.fields(line)
            tables[f["name"]] = bytes.fromhex(f.get("hex", ""))
            with open(os.path.join(folder, f["name"] + ".aml"), "wb") as out:
                out.write(tables[f["name"]])
    return tables


def check_probe_answers(linux, questions, work, faults, label="probe"):
    """Each probe's _STA answer as Linux read it against what it must be
    (an _STA that fails leaves the status empty: no answer); probes.txt
    keeps the table."""
    answers = {}
    for line in linux:
        if line.startswith("PROBE "):
            f = harness.fields(line)
            if f.get("status", "").isdigit():
                answers[int(f["hid"][4:8], 16)] = int(f["status"]) >> 8
    with open(os.path.join(work, "probes.txt"), "w") as out:
        for number, (question, _, expected) in enumerate(questions):
            got = answers.get(number)
            shown = "none" if got is None else "0x%X" % got
            out.write("KVPB%04X %-60s expected 0x%X got %s\n" % (number, question, expected, shown))
            faults.check(got == expected, "%s KVPB%04X: %s (answer %s)" % (label, number, question, shown))


def check_linux(board, report, linux, work, faults):
    dmesg = [line[len("DMESG "):] for line in linux if line.startswith("DMESG ")]
    with open(os.path.join(work, "dmesg.txt"), "w") as out:
        out.write("\n".join(dmesg) + "\n")
    acpi = [line for line in dmesg if "ACPI" in line]
    with open(os.path.join(work, "acpi-lines.txt"), "w") as out:
        out.write("\n".join(acpi) + "\n")
    faults.check(any(l.startswith("BEGIN") for l in linux) and any(l.startswith("END") for l in linux),
                 "Linux ran /init to its end (LINUX BEGIN ... LINUX END on the second serial port)")
    listed = [m.group(1) for m in map(TABLE_LINE.search, dmesg) if m]
    wanted = ["PLATFORM", "PROBE"] + [DRIVER_TABLES[i] for i in board["tables"]]
    faults.check(sorted(listed) == sorted(wanted), "Linux lists the tables %s (listed %s)" % (wanted, listed))
    errors = without_second_clock_name(dmesg)
    distinct = list(dict.fromkeys(re.sub(r"^\[[ 0-9.]+\] ", "", e) for e in errors))
    faults.check(not errors, "dmesg has no ACPI error or warning (%d line(s), see dmesg.txt)%s"
                 % (len(errors), "".join("\n    " + e for e in distinct[:8])))
    seen = keep_tables(linux, work)
    installed = real.installed_tables(report)
    for index in board["tables"]:
        table = installed.get(index, b"")
        faults.check(any(real.same_table(table, t) for t in seen.values()),
                     "Linux saw table %d (%s) as the service installed it" % (index, DRIVER_TABLES[index]))
    live = [(harness.value(harness.fields(l)["root_port"]) >> 8) & 0xFF for l in report
            if l.startswith("E2E ENUMERATION when=ready_to_boot")]
    questions = probes(board, live[0] if live else -1)
    check_probe_answers(linux, questions, work, faults)
    node = [harness.fields(l)["path"] for l in linux if l.startswith("PCI_FIRMWARE_NODE bdf=0000:00:02.1 ")]
    faults.check(node == ["\\_SB_.PCI0." + ROOT_PORT],
                 "PCI 0000:00:02.1's firmware node is %s, the device carrying the driver's objects (got %s)"
                 % ("\\_SB_.PCI0." + ROOT_PORT, node))


def check_order(report, faults):
    """The exit handler ran inside the kernel's ExitBootServices call: after
    the EFI stub's last message and before the kernel's first."""
    stub = [i for i, l in enumerate(report) if l.startswith("EFI stub:")]
    begin = harness.index_of(report, "E2E EXIT_BOOT_SERVICES begin")
    end = harness.index_of(report, "E2E EXIT_BOOT_SERVICES end")
    kernel = next((i for i, l in enumerate(report) if "Linux version" in l), None)
    faults.check(bool(stub) and begin is not None and end is not None and stub[-1] < begin < end,
                 "the exit handler's events come after the EFI stub's messages (the kernel's ExitBootServices)")
    faults.check(kernel is not None and end is not None and end < kernel,
                 "... and before the kernel's first message (Linux version)")


def check_linux_bank(linux, sites, work, faults, before=None):
    """The bank as Linux read it itself (tbcrumbs --read-port --json in
    /init): decoded, the current record at the exit handler's last log site;
    on a full history given before the boot, shifted by one. Returns Linux's
    decoding."""
    status = [l.split()[-1] for l in linux if l.startswith("CRUMBS_STATUS ")]
    text = "\n".join(l[len("CRUMBS "):] for l in linux if l.startswith("CRUMBS "))
    with open(os.path.join(work, "linux-crumbs.json"), "w") as out:
        out.write(text + "\n")
    decoded = bank.parse_decoding(text, int(status[0]) if status and status[0].isdigit() else None)
    bank.check_current(decoded, "the bank Linux read", bank.site_line(sites, bank.PHASE_LAST_SITE["exit_boot_services"]),
                       faults, bank.CLOCK_TOUCHED_RECORDS if before is not None else ())
    image = [bytes.fromhex(harness.fields(l).get("hex", "")) for l in linux if l.startswith("BANK ")]
    image = image[0] if image else b""
    faults.check(len(image) == bank.BANK_SIZE, "Linux saved the 256-byte image it decoded (%d bytes)" % len(image))
    if before is not None and len(image) == bank.BANK_SIZE:
        bank.check_history_shift(before, image, faults)
    return decoded


def linux_command(args, board):
    """The QEMU command of a Linux boot of the board (stopped before the
    first instruction, its monitor on work/qmp.sock) and its output files."""
    kernel = args.kernel or newest_kernel()
    platform = compile_asl(args.platform_asl, args.work, "platform")
    # The questions do not depend on the expected answers (known after the boot).
    probe_source = os.path.join(args.work, "probe.asl")
    with open(probe_source, "w") as out:
        out.write(probe_asl(probes(board, 0)))
    probe = compile_asl(probe_source, args.work, "probe")
    paths = {"serial": os.path.join(args.work, "serial.log"), "linux": os.path.join(args.work, "linux.txt"),
             "qmp": os.path.join(args.work, "qmp.sock"), "kernel": kernel}
    for name in ("serial", "linux", "qmp"):
        if os.path.exists(paths[name]):
            os.remove(paths[name])
    command = harness.qemu_command(args.work, board, args.firmware) + [
        # OVMF's console, the service's report and the kernel's console share
        # one file, so that their order is kept.
        "-chardev", "file,id=console,mux=on,path=" + paths["serial"],
        "-serial", "chardev:console", "-device", "isa-debugcon,iobase=0xE9,chardev=console",
        "-serial", "file:" + paths["linux"],
        "-fw_cfg", "name=opt/kelvrt/platform.aml,file=" + platform,
        "-fw_cfg", "name=opt/kelvrt/probe.aml,file=" + probe,
        "-kernel", kernel, "-initrd", args.initramfs,
        "-append", "console=ttyS0 efi=debug panic=-1",
        "-S", "-qmp", "unix:%s,server=on,wait=off" % paths["qmp"],
    ]
    return command, paths


def start(command, work, bank_image=None):
    """QEMU started stopped; the bank written (bank_image), then run.
    Returns the process and its monitor."""
    with open(os.path.join(work, "qemu-command.txt"), "w") as saved:
        saved.write(" ".join(command) + "\n")
    stderr = open(os.path.join(work, "qemu-stderr.txt"), "w")
    process = subprocess.Popen(command, stdout=stderr, stderr=subprocess.STDOUT)
    monitor = bank.Monitor(command[command.index("-qmp") + 1].split(",")[0][len("unix:"):])
    if bank_image is not None:
        monitor.write_bank(bank_image)
        # What the bank holds now, where tbsim's run of the boot starts: QEMU's
        # clock has one register behind 0xB2 and 0xB7 (the last written wins).
        with open(os.path.join(work, "bank-held.cmos"), "wb") as out:
            out.write(monitor.read_bank())
    monitor.command("cont")
    return process, monitor


def finish(process, monitor, timeout):
    """QEMU's exit code, or None when it ran out of time (then it is ended)."""
    try:
        code = process.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
        code = None
    monitor.close()
    return code


def judge(args, board, report, linux, faults, before=None):
    """Everything a Linux boot of the board must show (before: the bank
    given before the boot). Returns the decoding of the bank Linux read."""
    records = real.read_records(args.work)
    flagged_ok = bank.CLOCK_TOUCHED_RECORDS if before is not None else ()
    if real.check_driver_ran(report, records["crumbs"], records["firmware_log"], faults):
        real.check_phases(report, board, records, faults, "EFI stub:", "EFI stub:")
        check_order(report, faults)
        check_linux(board, report, linux, args.work, faults)
        real.check_banks(report, args, faults, flagged_ok)
    return check_linux_bank(linux, checks.log_sites(args.driver_image), args.work, faults, before)


def check_calls(args, board, faults, cmos_in=None, tag="", **options):
    """The driver's calls against tbsim's on the board derived from the
    boot's, starting from the bank the boot met (cmos_in, a file, or QEMU's
    empty one); tag names the files of one boot of several."""
    derived = CallTrace.board_as_booted(board["data"], args.guid_xref)
    return CallTrace.check(faults, args.work, args.tbsim, derived, "board-tbsim%s.json" % tag, cmos_in=cmos_in,
                           tag=tag, **options)


def add_arguments(parser, boards=LINUX_BOARDS):
    parser.add_argument("--board", required=True, choices=boards, help="the board (e2e/boards/BOARD.json)")
    parser.add_argument("--firmware", required=True, help="the patched OVMF code image")
    parser.add_argument("--initramfs", required=True, help="the initramfs (busybox, /init and tbcrumbs)")
    parser.add_argument("--platform-asl", required=True, help="the platform-scope SSDT source")
    parser.add_argument("--kernel", help="the kernel (default: the newest /boot/vmlinuz-* with /dev/port)")
    harness.add_run_arguments(parser, 90)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    add_arguments(parser)
    args = parser.parse_args()

    harness.require_tools()
    board = Board.load(args.board, args.tbsim, args.work)
    os.makedirs(args.work, exist_ok=True)
    command, paths = linux_command(args, board)
    # A bank as a board leaves it after several boots: this boot must shift
    # the full history by one.
    before = bank.history_bank()
    capture = CallTrace.Capture(args.work)
    process, monitor = start(command + capture.arguments(), args.work, before)
    code = finish(process, monitor, args.timeout)
    capture.finish()
    faults = harness.Faults()
    faults.check(code is not None, "QEMU ended within %d s (kernel %s)" % (args.timeout, paths["kernel"]))
    report = timeline(harness.read_file(paths["serial"]))
    linux = linux_lines(paths["linux"], "LINUX ")
    judge(args, board, report, linux, faults, before)
    check_calls(args, board, faults, os.path.join(args.work, "bank-held.cmos"))
    return faults.finish("e2e linux boot (%s board)" % args.board, args.work,
                         "Linux took the driver's tables without an ACPI error")


if __name__ == "__main__":
    sys.exit(main())
