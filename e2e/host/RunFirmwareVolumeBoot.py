#!/usr/bin/env python3
"""The firmware-volume boot: OVMF with the reference table service, the
driver, the SSDT files and the test's observer in its own DXE volume
(FirmwareVolume.py put them there). OVMF's dispatcher runs them, the service
configured only by the board's description (fw_cfg, written by tbsim from
the board file); its boot manager
signals ready-to-boot and starts the boot application from a FAT disk; the
application signals ready-to-boot once more, calls ExitBootServices and ends
QEMU. The script checks, from the observer's report, the breadcrumb and
command-port records and the tables: the driver ran before PCI enumeration
and did at each phase what the quick boot checks, ready-to-boot came from
the boot manager, and a repeated signal only logs."""
import argparse
import re
import os
import sys

import Bank as bank
import Board
import CallTrace
import DriverChecks as checks
import Harness as harness
import RealBoot as real


def late_handler_lines(driver_image):
    """Line numbers of the ready-to-boot handler's once-only branch and of its end."""
    sites = checks.log_sites(driver_image)
    once = [n for n, m in sites.items() if m == checks.LOG["LOG_IF_NOT_LATE_INVOKED"]]
    end = [n for n, m in sites.items() if m == checks.LOG["LOG_END_3_STATUS"]]
    return once, end


def check_repeated_signal(report, crumbs, driver_image, faults):
    ends = [l for l in report if l.startswith("E2E READY_TO_BOOT end")]
    faults.check(len(ends) >= 2, "ready-to-boot was signalled again (%d signals)" % len(ends))
    lines, _ = checks.decode_breadcrumbs(crumbs)
    once, end = late_handler_lines(driver_image)
    faults.check(sum(lines.count(n) for n in once) == 1 and sum(lines.count(n) for n in end) == len(ends),
                 "the ready-to-boot handler ran %d times, its work once (breadcrumbs)" % len(ends))


def check_published(report, faults):
    """The boot application found the installed tables in the XSDT."""
    installed = real.installed_tables(report)
    published = [bytes.fromhex(harness.fields(l)["hex"]) for l in report if l.startswith("E2E XSDT_SSDT")]
    for index, table in sorted(installed.items()):
        faults.check(any(real.same_table(table, p) for p in published),
                     "table %d as installed is in the XSDT the boot application saw" % index)


def check_absent_files(board, firmware_log, faults):
    """For each SSDT file the volume lacks, the service said so and went on."""
    names = {0: "THUNDERBOLT_ACPI_DEVICE_GUID", 1: "THUNDERBOLTQEVENT_ACPI_DEVICE_GUID",
             2: "THUNDERBOLTRTD3_ACPI_DEVICE_GUID"}
    for index in board["absent"]:
        line = "KelVrtTableServiceDxe: SSDT file %s: Not Found" % names[index]
        faults.check(line in firmware_log, "the service logged %r" % line)


def check_log_lines(firmware_log, wanted, faults):
    """Each wanted line stands whole among the firmware log's lines."""
    lines = firmware_log.splitlines()
    for line in wanted:
        faults.check(line in lines, "the firmware logged %r" % line)


def check_dispatch(firmware_log, service, driver, faults):
    """A DEBUG build's dispatcher log: the service is loaded before the
    driver, the driver's start does not fail, and no assertion fails."""
    lines = firmware_log.splitlines()
    # "Loading driver <GUID>" names the file; "Loading driver at ..." follows
    # it for the same image.
    loads = [i for i, line in enumerate(lines) if re.match(r"Loading driver [0-9A-Fa-f]{8}-", line)]

    def load_of(guid):
        found = [i for i in loads if lines[i].upper().startswith("LOADING DRIVER " + guid.upper())]
        return found[0] if found else None
    service_at, driver_at = load_of(service), load_of(driver)
    faults.check(service_at is not None and driver_at is not None,
                 "the dispatcher logged loading the service (%s) and the driver (%s)" % (service, driver))
    if service_at is None or driver_at is None:
        return
    faults.check(service_at < driver_at, "the service was loaded before the driver (log lines %d, %d)"
                 % (service_at + 1, driver_at + 1))
    following = [i for i in loads if i > driver_at]
    window = lines[driver_at:following[0] if following else len(lines)]
    failed = [line for line in window if "start failed" in line]
    faults.check(not failed, "the driver's start succeeded%s" % (": " + failed[0] if failed else ""))
    asserts = [line for line in lines if line.startswith("ASSERT")]
    faults.check(not asserts, "no assertion failed%s" % (": " + asserts[0] if asserts else ""))


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--board", default="quick", choices=Board.BOARDS,
                        help="the board (e2e/boards/BOARD.json): the quick boot's, or another")
    parser.add_argument("--firmware", required=True, help="the patched OVMF code image")
    parser.add_argument("--boot-application", required=True, help="BootApplication.efi")
    parser.add_argument("--dsdt", required=True, help="the test DSDT acpiexec loads the tables with")
    parser.add_argument("--log-line", action="append", default=[], metavar="TEXT",
                        help="a line the firmware's log must hold (more than one may be given)")
    parser.add_argument("--dispatch-log", nargs=2, metavar=("SERVICE_GUID", "DRIVER_GUID"),
                        help="also check a DEBUG firmware's dispatcher log: the service loaded before the driver, "
                             "whose start succeeds")
    harness.add_run_arguments(parser, 60)
    args = parser.parse_args()

    harness.require_tools()
    os.makedirs(args.work, exist_ok=True)
    board = Board.load(args.board, args.tbsim, args.work)
    # The repeated signal's check needs the order of the breadcrumb writes,
    # which the memory trace keeps (work/writes.trace).
    capture = CallTrace.Capture(args.work)
    code, report = harness.boot_from_disk(args.work, args.boot_application, args.timeout, board,
                                          firmware=args.firmware, extra=capture.arguments())
    capture.finish()
    faults = harness.Faults()
    faults.check(code is not None, "QEMU ended within %d s" % args.timeout)
    faults.check(code == harness.EXIT_PASS, "QEMU exit code %s (0x%X: the boot application left boot services)"
                 % (code, harness.EXIT_PASS))
    records = real.read_records(args.work)
    check_log_lines(records["firmware_log"], args.log_line, faults)
    if args.dispatch_log:
        check_dispatch(records["firmware_log"], args.dispatch_log[0], args.dispatch_log[1], faults)
    if real.check_driver_ran(report, records["crumbs"], records["firmware_log"], faults):
        real.check_phases(report, board, records, faults, "E2E BOOT_APPLICATION start",
                          "E2E BOOT_APPLICATION exit_boot_services")
        check_repeated_signal(report, records["crumbs"], args.driver_image, faults)
        check_published(report, faults)
        checks.check_breadcrumbs(records["crumbs"], args.driver_image, faults)
        real.check_banks(report, args, faults)
        check_absent_files(board, records["firmware_log"], faults)
        # OVMF's boot manager signals ready-to-boot, then the boot application
        # once more before it leaves boot services.
        CallTrace.check(faults, args.work, args.tbsim, CallTrace.board_as_booted(board["data"], args.guid_xref, True))
        # acpiexec judges the whole set of tables the board describes.
        if not board["absent"]:
            checks.check_ssdts(report, args.work, args.dsdt, board, faults)
    return faults.finish("e2e firmware-volume boot (%s board)" % args.board, args.work,
                         "OVMF dispatched the driver from its volume and it did what it must")

if __name__ == "__main__":
    sys.exit(main())
