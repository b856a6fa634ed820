"""What the firmware-volume boot and the Linux boots share: the checks of
what the driver did, from the observer's report, when OVMF's own
dispatcher, boot manager and a real ExitBootServices call drove it on the
reference table service."""
import os

import Bank as bank
import Board
import DriverChecks
from Harness import events, fields, index_of, read_file, value

# The driver's progress codes (KelVrtThunderboltDxe.h).
POST_CODE_ENTRY_START = 0xC56
POST_CODE_ENTRY_END = 0xC57
POST_CODE_READY_TO_BOOT_START = 0xC5C
POST_CODE_READY_TO_BOOT_END = 0xC5D
RESOURCE_COMMAND_STALL_US = 10000
PCI_CLASS_BRIDGE = 0x0604


def read_records(work):
    """What the boot left beside the report: the breadcrumb writes where the
    boot's memory trace kept them (CallTrace.Capture), the command-port writes, and
    what was logged on port 0x402."""
    return {"crumbs": bank.write_log(work),
            "command": read_file(os.path.join(work, "command.bin"), "rb"),
            "firmware_log": read_file(os.path.join(work, "firmware.log"))}


def check_phases(report, board, records, faults, first_booted, exit_called):
    """The driver's work at each phase: first_booted is the first line of
    what OVMF's boot manager started (it signalled ready-to-boot before),
    exit_called the line after which that program called ExitBootServices."""
    check_before_enumeration(report, faults)
    check_entry(report, board, faults)
    check_ready_to_boot(report, board, faults, first_booted)
    check_exit(report, board, faults, exit_called, records["command"])


def check_banks(report, args, faults, flagged_ok=()):
    """The bank the observer reported after each of the driver's phases."""
    bank.check_phases(report, DriverChecks.log_sites(args.driver_image),
                      bank.Decoder(args.tbcrumbs, args.guid_xref, args.work), faults, bank.OBSERVER_PHASE_LAST_SITE,
                      flagged_ok)


def config_address(bus, device, function, register):
    return Board.PCIE_WINDOW + (bus << 20) + (device << 15) + (function << 12) + register


def check_driver_ran(report, crumbs, firmware_log, faults):
    """FALSE when there is nothing more to check: the service or the driver
    never ran. firmware_log: what was logged on port 0x402, where the
    reference service says why it did not publish."""
    service = index_of(report, "E2E SERVICE_READY") is not None
    errors = [l for l in report if l.startswith("E2E") and "_ERROR" in l]
    errors += [l.strip() for l in firmware_log.splitlines() if l.startswith("KelVrtTableServiceDxe")]
    faults.check(service, "the table service started from the firmware volume%s"
                 % ("" if service else ": %s" % (errors or "no report from it (not in the volume, or not dispatched)")))
    entry = [e for e in events(report) if e["phase"] == "entry"]
    ran = bool(entry) or bool(crumbs)
    faults.check(ran, "the driver ran: %d call(s) to the service in its entry, %d byte(s) of breadcrumbs"
                 % (len(entry), len(crumbs)) if ran else
                 "the driver never ran: no call reached the service and no breadcrumb was written (OVMF's "
                 "dispatcher did not start it: is the table service in the volume, does its dependency hold?)")
    if not (service and ran):
        return False
    return faults.require(index_of(report, "E2E DRIVER_ENTRY end") is not None,
                          "the driver's entry reached its end (its end progress code)")


def check_before_enumeration(report, faults):
    """The dispatcher ran the driver before PCI enumeration: no PCI I/O
    handle and the root port's bus registers still 0 at its entry; both
    present at ready-to-boot."""
    at = {fields(l)["when"]: fields(l) for l in report if l.startswith("E2E ENUMERATION ")}
    entry, ready = at.get("driver_entry"), at.get("ready_to_boot")
    faults.check(entry is not None and entry["pci_io_handles"] == "0" and value(entry["root_port"]) == 0,
                 "the driver ran before PCI enumeration (at its entry: %s)" % entry)
    faults.check(ready is not None and int(ready["pci_io_handles"]) > 0 and value(ready["root_port"]) != 0,
                 "OVMF enumerated PCI before ready-to-boot (%s)" % ready)


def phase_events(report, phase, op=None):
    return [e for e in events(report) if e["phase"] == phase and (op is None or e["op"] == op)]


def check_entry(report, board, faults):
    codes = [value(e["a"]) for e in phase_events(report, "entry", "PostCode")]
    faults.check(codes == [POST_CODE_ENTRY_START, POST_CODE_ENTRY_END],
                 "entry progress codes 0x%X, 0x%X (got %s)" % (POST_CODE_ENTRY_START, POST_CODE_ENTRY_END,
                                                               [hex(c) for c in codes]))
    DriverChecks.check_root_port_bus(report, board, faults)
    predicted = [int(fields(l)["predicted"]) for l in report if l.startswith("E2E ROOT_PORT_BUS")]
    bus = predicted[0] if predicted else 0
    class_reads = [value(e["b"]) for e in phase_events(report, "entry", "MmioRead32")
                   if value(e["a"]) == config_address(bus, 0, 0, 8)]
    faults.check(bool(class_reads) and class_reads[-1] >> 16 == PCI_CLASS_BRIDGE,
                 "the driver found the controller (a bridge) at %d:0.0 at its entry (class %s)"
                 % (bus, [hex(c) for c in class_reads]))
    faults.check(not phase_events(report, "entry", "SetGpio"), "no GPIO switched at entry")
    check_restored(report, faults)


def check_restored(report, faults):
    """Every dword the driver wrote holds again what it held before its first
    write, where it can still be read: behind a root port restored to bus 0
    nothing answers (all ones), which shows that bridge was closed again."""
    touched = [fields(l) for l in report if l.startswith("E2E TOUCHED when=entry_end")]
    wrong = []
    for t in touched:
        address, before, now = value(t["address"]), value(t["before"]), value(t["now"])
        on_bus_0 = (address - Board.PCIE_WINDOW) >> 20 == 0
        if (on_bus_0 and now != before) or (not on_bus_0 and now not in (before, 0xFFFFFFFF)):
            wrong.append(t)
    faults.check(bool(touched) and not wrong, "bus registers restored at the end of the entry (%d dwords, wrong: %s)"
                 % (len(touched), wrong))
    late_writes = [e for e in events(report) if e["phase"] != "entry" and e["op"] in ("MmioWrite8", "MmioWrite32")]
    faults.check(not late_writes, "no configuration writes after the entry (%s)" % late_writes[:3])


def check_ready_to_boot(report, board, faults, first_before):
    """The first ready-to-boot signal came from OVMF's boot manager (before
    first_before, the first line of what it booted) and installed the
    tables; every later signal made no service call."""
    begins = [i for i, l in enumerate(report) if l.startswith("E2E READY_TO_BOOT begin")]
    ends = [fields(l) for l in report if l.startswith("E2E READY_TO_BOOT end")]
    boot = index_of(report, first_before)
    faults.check(bool(begins) and boot is not None and begins[0] < boot,
                 "ready-to-boot was signalled by OVMF's boot manager, before %r" % first_before)
    faults.check(bool(ends) and ends[0]["signal"] == ends[0]["begun"] == "1" and int(ends[0]["service_calls"]) > 0,
                 "the driver's ready-to-boot handler ran between the service's markers (%s)" % (ends[:1]))
    for later in ends[1:]:
        faults.check(later["service_calls"] == "0", "ready-to-boot signal %s only logs (service calls %s)"
                     % (later["signal"], later["service_calls"]))
    codes = [value(e["a"]) for e in phase_events(report, "ready_to_boot", "PostCode")]
    faults.check(codes == [POST_CODE_READY_TO_BOOT_START, POST_CODE_READY_TO_BOOT_END],
                 "ready-to-boot progress codes (got %s)" % [hex(c) for c in codes])
    expected_tables = board["tables"]
    added = [value(e["a"]) for e in phase_events(report, "ready_to_boot", "AddSsdtTable")]
    statuses = [l.split("status=", 1)[1].strip() for l in report if l.startswith("E2E SSDT_STATUS")]
    expected = ["Not Found" if index in board["absent"] else "Success" for index in expected_tables]
    faults.check(added == expected_tables and statuses == expected,
                 "tables %s requested, installed with %s (requested %s, status %s)"
                 % (expected_tables, expected, added, statuses))


def check_exit(report, board, faults, after, command_record):
    """The exit handler ran inside the ExitBootServices call that began at
    the line `after`: the resource command (or none), and nothing else."""
    begin = index_of(report, "E2E EXIT_BOOT_SERVICES begin")
    end = index_of(report, "E2E EXIT_BOOT_SERVICES end")
    start = index_of(report, after)
    faults.check(start is not None and begin is not None and start < begin,
                 "exit-boot-services began after %r" % after)
    faults.check(end is not None and fields(report[end]).get("lost") == "0",
                 "the service's record is complete (%s)" % (report[end] if end is not None else "no end marker"))
    writes = [(value(e["a"]), value(e["b"])) for e in phase_events(report, "exit_boot_services", "IoWrite8")]
    stalls = [value(e["a"]) for e in phase_events(report, "exit_boot_services", "Stall")]
    command_expected = board["command"]
    port = Board.command_port(board)
    if command_expected is None:
        faults.check(writes == [] and stalls == [], "no resource command (runtime D3): writes %s" % writes)
        faults.check(command_record == b"", "the command ports saw nothing (%s)" % command_record.hex())
    else:
        expected = [(port + 1, 0x21), (port, command_expected)]
        faults.check(writes == expected, "exit handler sent 0x21 then 0x%02X: %s" % (command_expected, writes))
        faults.check(stalls == [RESOURCE_COMMAND_STALL_US], "one stall of %d us after it (%s)"
                     % (RESOURCE_COMMAND_STALL_US, stalls))
        faults.check(command_record == bytes([0x21, command_expected]),
                     "the command ports saw 0x21 then 0x%02X (recorded %s)" % (command_expected, command_record.hex()))
    predicted = [int(fields(l)["predicted"]) for l in report if l.startswith("E2E ROOT_PORT_BUS")]
    bus = predicted[0] if predicted else 0
    reads = [value(e["b"]) for e in phase_events(report, "exit_boot_services", "MmioRead32")
             if value(e["a"]) == config_address(bus, 0, 0, 8)]
    faults.check(bool(reads) and reads[0] >> 16 == PCI_CLASS_BRIDGE,
                 "the exit handler found the controller at %d:0.0 (%s)" % (bus, [hex(r) for r in reads]))


def installed_tables(report):
    """Index -> bytes of each table the service installed for the driver."""
    return {int(fields(l)["index"]): bytes.fromhex(fields(l)["hex"])
            for l in report if l.startswith("E2E SSDT index=")}


def same_table(a, b):
    """Equal but for the checksum byte (the firmware may set it again)."""
    return len(a) == len(b) and a[:9] == b[:9] and a[10:] == b[10:]
