#!/usr/bin/env python3
"""A hang traced after the fact. Boot 1: the test switches (fw_cfg
opt/kelvrt/test) ask for the boot to stop at the driver's first port write
in its exit-boot-services handler (StopAtExitPortWrite=1); inside that call
to the table service the test's observer loops with the ib700 watchdog
armed (2 s). Boot 2, after the watchdog's reset, runs to Linux as the Linux
boot of the "command" board does, and Linux reads the bank itself
(tbcrumbs --read-port in the initramfs). From what Linux printed: the current
record names the driver's last log site of boot 2; history record 1 names
the driver's file and the line where boot 1 stopped, the module boot 1
entered last (named from Guid.xref) and its time stamp; nothing is flagged.

Cases: "reset" (one QEMU process, -action watchdog=reset) and "power-cycle"
(the watchdog pauses the machine; the bank is read through QEMU's monitor,
QEMU ended, and a new process started stopped gets the bank written back
before it runs: what a battery keeps across a power cycle)."""
import argparse
import os
import sys
import time

import Bank as bank
import Board
import CallTrace
import DriverChecks as checks
import Harness as harness
import RunLinuxBoot as linux_boot

# Where boot 1 stops (a test switch), and the driver's log site just before it.
HANG_SWITCHES = {"StopAtExitPortWrite": 1}
STOP_AFTER_SITE = checks.LOG["LOG_DO_RESOURCE_ASSIGN"]
WATCHDOG = ["-device", "ib700"]


def boots(report):
    """The timeline cut where the service starts again (each boot's lines)."""
    starts = [i for i, l in enumerate(report) if l.startswith("E2E OBSERVER_START")] + [len(report)]
    return [report[a:b] for a, b in zip(starts, starts[1:])]


def check_stopped(boot1, faults):
    stop = [harness.fields(l) for l in boot1 if l.startswith("E2E STOP ")]
    unread = [l for l in boot1 if l.startswith("E2E STOP_ERROR ")]
    faults.check(len(stop) == 1 and stop[0].get("at") == "exit_port_write" and not unread,
                 "boot 1 stopped at the driver's first port write in its exit handler (%s%s)"
                 % (stop, "; " + "; ".join(unread) if unread else ""))
    faults.check(not any("Linux version" in l for l in boot1), "boot 1 never reached Linux")


def check_traced(boot1, decoded, sites, decoder, faults):
    """History record 1 is boot 1's last breadcrumb: the driver's file and the
    line before the stop, the module and time boot 1 entered last."""
    stop_line = bank.site_line(sites, STOP_AFTER_SITE)
    faults.check(decoded["count"] == 1, "one earlier boot recorded (%s)" % decoded["count"])
    first = bank.reported_banks(boot1).get("service_start")
    entered = decoder.decode(first[0], "boot1-service-start")["records"].get(0, {}) if first else {}
    history = decoded["records"].get(1, {})
    # The file and the line are checked each on its own; the line must be
    # the one site, never "no line" on both sides.
    faults.check(history.get("file") == bank.DRIVER_FILE_NAME,
                 "history record 1 names the driver's file %s (decoded %s)" % (bank.DRIVER_FILE_NAME, history))
    faults.check(isinstance(stop_line, int) and history.get("line") == stop_line,
                 "history record 1 names line %s, where boot 1 stopped (decoded %s)" % (stop_line, history))
    faults.check(history.get("module") == bank.PLATFORM_MODULE and history.get("entered")
                 and history.get("entered") == entered.get("entered"),
                 "history record 1 names the module boot 1 entered last, %s, at %s (decoded %s)"
                 % (bank.PLATFORM_MODULE, entered.get("entered"), history.get("entered")))


def reset_case(args, board, command, paths, faults):
    """Boot 1 and boot 2 in one process: the watchdog resets the machine."""
    command = [part for part in command if part != "-no-reboot"] + WATCHDOG + ["-action", "watchdog=reset"]
    started = time.time()
    capture = CallTrace.Capture(args.work)
    process, monitor = linux_boot.start(command + capture.arguments(), args.work)
    reset = monitor.wait_event(("RESET",), args.timeout)
    boot1 = time.time() - started
    code = linux_boot.finish(process, monitor, args.timeout)
    capture.finish()
    faults.check(reset is not None, "the watchdog reset the machine")
    faults.check(code is not None, "QEMU ended within %d s" % args.timeout)
    print("e2e hang (reset): boot 1 to the watchdog's reset %.1f s, boot 2 to Linux's power-off %.1f s"
          % (boot1, time.time() - started - boot1))
    held = os.path.join(args.work, "bank-boot2.cmos")
    with open(held, "wb") as out:
        out.write(CallTrace.bank_at_boot(CallTrace.read_accesses(capture.accesses_path), 1))
    check_calls(args, board, faults, {}, {"boot": 1, "cmos_in": held})
    return harness.read_file(paths["serial"])


def check_calls(args, board, faults, boot1, boot2):
    """Boot 1's calls, up to its stop, and boot 2's against tbsim's on the
    board derived from the boot's (the options of each boot's verdict)."""
    linux_boot.check_calls(args, board, faults, tag="-boot1", stopped=True, **boot1)
    linux_boot.check_calls(args, board, faults, tag="-boot2", **boot2)


def power_cycle_case(args, board, command, paths, faults):
    """Boot 1 in one process, paused by the watchdog; its bank read and
    written into a new process, which runs boot 2."""
    capture = CallTrace.Capture(args.work, "accesses-boot1.txt")
    first = [part for part in command] + WATCHDOG + ["-action", "watchdog=pause"] + capture.arguments()
    started = time.time()
    process, monitor = linux_boot.start(first, args.work)
    fired = monitor.wait_event(("WATCHDOG",), args.timeout)
    boot1 = time.time() - started
    faults.check(fired is not None, "the watchdog fired in boot 1 (%s)" % (fired or "no WATCHDOG event"))
    carried = monitor.read_bank()
    with open(os.path.join(args.work, "bank-carried.cmos"), "wb") as out:
        out.write(carried)
    monitor.command("quit")
    linux_boot.finish(process, monitor, 10)
    capture.finish()
    serial1 = harness.read_file(paths["serial"])
    os.rename(paths["serial"], paths["serial"] + ".boot1")
    carried_at = time.time()
    capture = CallTrace.Capture(args.work, "accesses-boot2.txt")
    process, monitor = linux_boot.start(command + capture.arguments(), args.work, carried)
    code = linux_boot.finish(process, monitor, args.timeout)
    capture.finish()
    check_calls(args, board, faults, {"accesses": "accesses-boot1.txt"},
                {"accesses": "accesses-boot2.txt", "cmos_in": os.path.join(args.work, "bank-held.cmos")})
    faults.check(code is not None, "QEMU ended within %d s (boot 2)" % args.timeout)
    print("e2e hang (power-cycle): boot 1 to the watchdog %.1f s, the bank carried over %.1f s, boot 2 %.1f s"
          % (boot1, carried_at - started - boot1, time.time() - carried_at))
    return serial1 + harness.read_file(paths["serial"])


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--case", required=True, choices=("reset", "power-cycle"))
    # The hang is at the resource command, which the command board sends.
    linux_boot.add_arguments(parser, ("command",))
    args = parser.parse_args()

    harness.require_tools()
    os.makedirs(args.work, exist_ok=True)
    board = Board.load(args.board, args.tbsim, args.work, test=HANG_SWITCHES)
    command, paths = linux_boot.linux_command(args, board)
    faults = harness.Faults()
    started = time.time()
    serial = (reset_case if args.case == "reset" else power_cycle_case)(args, board, command, paths, faults)
    seconds = time.time() - started
    report = linux_boot.timeline(serial)
    parts = boots(report)
    if faults.require(len(parts) == 2, "two boots, the service started in each (%d)" % len(parts)):
        check_stopped(parts[0], faults)
        linux = linux_boot.linux_lines(paths["linux"], "LINUX ")
        decoded = linux_boot.judge(args, board, parts[1], linux, faults)
        sites = checks.log_sites(args.driver_image)
        check_traced(parts[0], decoded, sites, bank.Decoder(args.tbcrumbs, args.guid_xref, args.work), faults)
    print("e2e hang (%s): both boots took %.1f s" % (args.case, seconds))
    return faults.finish("e2e hang (%s)" % args.case, args.work, "Linux named the file and line where boot 1 stopped")


if __name__ == "__main__":
    sys.exit(main())
