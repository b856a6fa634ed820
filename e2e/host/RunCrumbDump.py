#!/usr/bin/env python3
"""KelVrtCrumbDump.efi in OVMF's UEFI shell: a FAT disk holds the application
and a startup.nsh that runs it with --save, then with a bad argument, then
turns the machine off. The bank is given a full history through QEMU's
monitor before the boot. Checks: the hex dump on the console decodes with
tbcrumbs and shows that history, it equals the bank given (where QEMU's
clock keeps its own registers, those excepted), the image saved on the disk
equals the dump, and a bad argument prints the usage and fails."""
import argparse
import os
import subprocess
import sys
import time

import Bank as bank
import Board
import Harness as harness
import RunLinuxBoot as linux_boot

SAVED = "crumbs.cmos"
STARTUP = ("fs0:\r\n"
           "KelVrtCrumbDump.efi --save %s\r\n"
           "KelVrtCrumbDump.efi --frobnicate\r\n"
           "echo bad-argument-status %%lasterror%%\r\n"
           "reset -s\r\n" % SAVED)
DUMP_HEADER = "# KelVrtCrumbDump:"


def make_disk(work, application):
    disk = os.path.join(work, "disk.img")
    with open(disk, "wb") as image:
        image.truncate(8 * 1024 * 1024)
    startup = os.path.join(work, "startup.nsh")
    with open(startup, "w", newline="") as out:
        out.write(STARTUP)
    subprocess.run(["mformat", "-i", disk, "::"], check=True)
    subprocess.run(["mcopy", "-i", disk, application, startup, "::/"], check=True)
    return disk


def skip_startup_delay(monitor, serial, timeout):
    """The shell waits 5 s before startup.nsh unless a key is pressed."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        if "Press ESC in" in linux_boot.unescape(harness.read_file(serial)):
            monitor.human("sendkey spc")
            return
        time.sleep(0.1)


def dump_lines(console):
    """The application's hex dump as it printed it, from its header on."""
    lines = [linux_boot.unescape(l) for l in console.replace("\r", "").splitlines()]
    start = next((i for i, l in enumerate(lines) if l.startswith(DUMP_HEADER)), None)
    if start is None:
        return []
    dump = []
    for line in lines[start:]:
        if not line:
            continue
        if not (line.startswith("#") or line[:3].endswith(":")):
            break
        dump.append(line)
    return dump


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--application", required=True, help="KelVrtCrumbDump.efi")
    parser.add_argument("--tbcrumbs", required=True, help="the breadcrumb decoder")
    parser.add_argument("--guid-xref", required=True, help="the boots' Guid.xref")
    parser.add_argument("--tbsim", required=True, help="tbsim, which writes the quick board's description")
    parser.add_argument("--work", required=True, help="directory for the disk and the records")
    parser.add_argument("--timeout", type=int, default=60, help="seconds QEMU may run")
    args = parser.parse_args()

    harness.require_tools()
    os.makedirs(args.work, exist_ok=True)
    disk = make_disk(args.work, args.application)
    serial = os.path.join(args.work, "serial.log")
    qmp = os.path.join(args.work, "qmp.sock")
    for path in (serial, qmp):
        if os.path.exists(path):
            os.remove(path)
    board = Board.load("quick", args.tbsim, args.work)
    command = harness.qemu_command(args.work, board) + harness.disk_devices(disk) + [
        "-serial", "file:" + serial, "-S", "-qmp", "unix:%s,server=on,wait=off" % qmp]
    given = bank.history_bank()
    process, monitor = linux_boot.start(command, args.work, given)
    skip_startup_delay(monitor, serial, args.timeout)
    code = linux_boot.finish(process, monitor, args.timeout)
    faults = harness.Faults()
    faults.check(code is not None, "QEMU ended within %d s" % args.timeout)

    console = harness.read_file(serial)
    dump = dump_lines(console)
    text = os.path.join(args.work, "dump.txt")
    with open(text, "w") as out:
        out.write("\n".join(dump) + "\n")
    faults.check(len([l for l in dump if not l.startswith("#")]) == 16, "the dump has 16 rows (%d lines)" % len(dump))
    result = subprocess.run([args.tbcrumbs, "--json", "--guid-xref", args.guid_xref, "--save",
                             os.path.join(args.work, "dump.cmos"), text], capture_output=True, text=True)
    with open(os.path.join(args.work, "dump-decoded.json"), "w") as out:
        out.write(result.stdout + result.stderr)
    decoded = bank.parse_decoding(result.stdout, result.returncode)
    # Records 1 and 2 of the given history keep the clock's bytes 0xB2/0xB7
    # (the README's quirks): flagged, status 3.
    faults.check(result.returncode in (0, 3) and decoded["initialised"] and decoded["count"] == 3
                 and decoded["records"].get(0, {}).get("module") == bank.PLATFORM_MODULE,
                 "tbcrumbs decodes the dump: an initialised area, 3 earlier boots, record 0 the service's (status %d)"
                 % result.returncode)
    dumped = harness.read_file(os.path.join(args.work, "dump.cmos"), "rb")
    differ = [hex(r) for r in bank.CARRIED if len(dumped) == bank.BANK_SIZE and dumped[r] != given[r]
              and r not in bank.CLOCK_KEPT]
    faults.check(len(dumped) == bank.BANK_SIZE and not differ,
                 "the dump is the bank given before the boot (registers that differ: %s)" % differ)

    saved = os.path.join(args.work, SAVED)
    if os.path.exists(saved):
        os.remove(saved)
    copied = subprocess.run(["mcopy", "-i", disk, "::/" + SAVED, saved], capture_output=True, text=True)
    faults.check(copied.returncode == 0 and harness.read_file(saved, "rb") == dumped,
                 "--save wrote the image dumped to %s on the boot disk" % SAVED)
    faults.check("usage: KelVrtCrumbDump.efi" in console and "bad-argument-status 0x0" not in console
                 and "bad-argument-status" in console,
                 "a bad argument prints the usage and fails")
    return faults.finish("e2e crumb dump", args.work, "the shell application's dump decodes and matches the bank")


if __name__ == "__main__":
    sys.exit(main())
