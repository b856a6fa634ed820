#!/usr/bin/env python3
"""The firmware-volume boot: OVMF with the table service and the driver in
its own DXE volume (FirmwareVolume.py put them there). OVMF's dispatcher runs
both, its boot manager signals ready-to-boot and starts the boot application
from a FAT disk; the application signals ready-to-boot once more, calls
ExitBootServices and ends QEMU. The script checks, from the service's report,
the breadcrumb and command-port records and the tables: the driver ran
before PCI enumeration and did at each phase what the quick boot checks,
ready-to-boot came from the boot manager, and a repeated signal only logs."""
import argparse
import os
import sys

import Bank as bank
import DriverChecks as checks
import Harness as harness
import RealBoot as real

EXPECTED_TABLES = [0, 1]  # the Thunderbolt and the query-event tables; no runtime D3


def late_handler_lines(driver_source):
    """Line numbers of the ready-to-boot handler's once-only branch and of its end."""
    sites = checks.log_sites(driver_source)
    once = [n for n, m in sites.items() if m == "FEA-DXE-%a-if (!TBInitlateInvoked)\n"]
    end = [n for n, m in sites.items() if m == "FEA-DXE-%a-End-3-Status=%r\n"]
    return once, end


def check_repeated_signal(report, crumbs, driver_source, faults):
    ends = [l for l in report if l.startswith("E2E READY_TO_BOOT end")]
    faults.check(len(ends) >= 2, "ready-to-boot was signalled again (%d signals)" % len(ends))
    lines, _ = checks.decode_breadcrumbs(crumbs)
    once, end = late_handler_lines(driver_source)
    faults.check(sum(lines.count(n) for n in once) == 1 and sum(lines.count(n) for n in end) == len(ends),
                 "the ready-to-boot handler ran %d times, its work once (breadcrumbs)" % len(ends))


def check_published(report, faults):
    """The boot application found the installed tables in the XSDT."""
    installed = real.installed_tables(report)
    published = [bytes.fromhex(harness.fields(l)["hex"]) for l in report if l.startswith("E2E XSDT_SSDT")]
    for index, table in sorted(installed.items()):
        faults.check(any(real.same_table(table, p) for p in published),
                     "table %d as installed is in the XSDT the boot application saw" % index)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--firmware", required=True, help="the patched OVMF code image")
    parser.add_argument("--boot-application", required=True, help="BootApplication.efi")
    parser.add_argument("--driver-source", required=True, help="the driver's source, to map breadcrumb lines")
    parser.add_argument("--dsdt", required=True, help="the test DSDT acpiexec loads the tables with")
    parser.add_argument("--tbcrumbs", required=True, help="the breadcrumb decoder")
    parser.add_argument("--guid-xref", required=True, help="the boots' Guid.xref (driver, service, PEI core)")
    parser.add_argument("--work", required=True, help="directory for the disk, the records and the dumps")
    parser.add_argument("--timeout", type=int, default=60, help="seconds QEMU may run")
    args = parser.parse_args()

    harness.require_tools()
    os.makedirs(args.work, exist_ok=True)
    # The repeated signal's check needs the order of the breadcrumb writes.
    code, report = harness.boot_from_disk(args.work, args.boot_application, args.timeout, firmware=args.firmware,
                                          extra=bank.write_log_devices(args.work))
    faults = harness.Faults()
    faults.check(code is not None, "QEMU ended within %d s" % args.timeout)
    faults.check(code == harness.EXIT_PASS, "QEMU exit code %s (0x%X: the boot application left boot services)"
                 % (code, harness.EXIT_PASS))
    crumbs = bank.write_log(args.work)
    command_record = harness.read_file(os.path.join(args.work, "command.bin"), "rb")
    if real.check_driver_ran(report, faults):
        real.check_before_enumeration(report, faults)
        real.check_entry(report, faults)
        real.check_ready_to_boot(report, faults, "E2E BOOT_APPLICATION start", EXPECTED_TABLES)
        check_repeated_signal(report, crumbs, args.driver_source, faults)
        check_published(report, faults)
        real.check_exit(report, faults, "E2E BOOT_APPLICATION exit_boot_services", harness.RESOURCE_COMMAND,
                        command_record)
        checks.check_breadcrumbs(crumbs, args.driver_source, faults)
        bank.check_phases(report, checks.log_sites(args.driver_source),
                          bank.Decoder(args.tbcrumbs, args.guid_xref, args.work), faults,
                          bank.RESIDENT_PHASE_LAST_SITE)
        checks.check_ssdts(report, args.work, args.dsdt, faults)
    if faults.items:
        print("e2e firmware-volume boot: %d fault(s); records in %s" % (len(faults.items), args.work))
        for item in faults.items:
            print("  FAILED: " + item)
        return 1
    print("e2e firmware-volume boot: OVMF dispatched the driver from its volume and it did what it must")
    return 0


if __name__ == "__main__":
    sys.exit(main())
