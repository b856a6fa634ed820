#!/usr/bin/env python3
"""Boots the stand-in platform image, and with it the driver image, on QEMU's
q35 machine with OVMF (headless, TCG, under a time bound) and checks what the
driver did: its entry status, the predicted RootPortBus against OVMF's own
numbering, the restored bus-number registers, the controller it found, the
patched SSDTs (loaded in acpiexec), the exit-boot-services command bytes and
the breadcrumbs in the extended CMOS bank after each of the driver's phases,
decoded by tbcrumbs."""
import argparse
import os
import sys

import Bank as bank
import Board
import CallTrace
import DriverChecks as checks
import Harness as harness


def check_command_port(work, board, faults):
    data = harness.read_file(os.path.join(work, "command.bin"), "rb")
    faults.check(data == bytes([0x21, board["command"]]),
                 "CommandPort + 1 got 0x21, then CommandPort got 0x%02X (recorded %s)" % (board["command"], data.hex()))


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--standin", required=True, help="BOOTX64.EFI, the stand-in platform image")
    parser.add_argument("--dsdt", required=True, help="the test DSDT the SSDTs are loaded with")
    harness.add_run_arguments(parser, 180)
    args = parser.parse_args()

    harness.require_tools()
    os.makedirs(args.work, exist_ok=True)
    # The stand-in loads the driver after OVMF's PCI enumeration.
    board = Board.load("quick", args.tbsim, args.work, after_enumeration=True)
    capture = CallTrace.Capture(args.work)
    code, report = harness.boot_from_disk(args.work, args.standin, args.timeout, board, extra=capture.arguments())
    capture.finish()
    faults = harness.Faults()
    faults.check(code is not None, "QEMU ended within %d s" % args.timeout)
    faults.check(code == harness.EXIT_PASS, "QEMU exit code %s (0x%X pass, 0x%X fail)"
                 % (code, harness.EXIT_PASS, harness.EXIT_FAIL))
    faults.check(bool(report), "stand-in report in %s" % os.path.join(args.work, "report.txt"))
    if report:
        checks.check_report(report, board, faults)
        checks.check_root_port_bus(report, board, faults)
        checks.check_ssdts(report, args.work, args.dsdt, board, faults)
    check_command_port(args.work, board, faults)
    CallTrace.check(faults, args.work, args.tbsim, CallTrace.board_as_booted(board["data"], args.guid_xref))
    bank.check_phases(report, checks.log_sites(args.driver_image), bank.Decoder(args.tbcrumbs, args.guid_xref, args.work),
                      faults)
    return faults.finish("e2e quick boot", args.work, "the driver booted under OVMF and did what it must")


if __name__ == "__main__":
    sys.exit(main())
