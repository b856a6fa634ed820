"""Checks of what the driver did that more than one boot makes: the
stand-in's own verdicts, the predicted RootPortBus against OVMF's numbering,
the breadcrumb writes against the driver's log sites, and the patched SSDTs
loaded in acpiexec."""
import os
import re
import subprocess

import Board
from Harness import events, fields

# What the stand-in must have found true (each an "E2E CHECK PASS" line);
# it checks one installed table a requested one.
STAND_IN_CHECKS = [
    "pcie_window", "acpi_table_protocol", "board_description", "service_published", "driver_loaded",
    "entry_status", "entry_post_codes", "root_port_bus", "controller_found", "no_gpio_switched",
    "bus_registers_restored_after_entry", "ready_to_boot_signalled", "ready_to_boot_post_codes",
    "ssdts_requested", "bus_registers_restored_after_ready_to_boot", "exit_boot_services_status",
    "resource_command", "resource_command_stall", "controller_found_at_exit", "bus_registers_restored_after_exit",
    "event_record_complete",
]


def required_checks(board):
    """Check name -> how many times the stand-in must have made it."""
    return {**{name: 1 for name in STAND_IN_CHECKS}, "ssdt_installed": len(board["tables"])}


def requested_tables(report):
    """The SSDT indexes the driver asked AddSsdtTable for, in order."""
    return [int(e["a"], 16) for e in events(report) if e["op"] == "AddSsdtTable"]


def check_report(report, board, faults):
    passed = {}
    for line in report:
        if line.startswith("E2E CHECK "):
            print("  stand-in: " + line[len("E2E CHECK "):])
            verdict, name = line.split()[2:4]
            if verdict == "PASS":
                passed[name] = passed.get(name, 0) + 1
            else:
                faults.check(False, "stand-in check " + name)
    for name, count in required_checks(board).items():
        faults.check(passed.get(name, 0) == count, "stand-in check %s passed %d time(s)" % (name, count))
    faults.check(any(line.startswith("E2E RESULT PASS") for line in report), "stand-in result PASS")
    faults.check(requested_tables(report) == board["tables"], "the driver asked for the tables %s (asked for %s)"
                 % (board["tables"], requested_tables(report)))


def check_root_port_bus(report, board, faults):
    """RootPortBus as predicted against the secondary bus OVMF gave the
    board's root port; a bridge ahead of it on bus 0 must take more than one
    bus, or the board would not show the prediction counting."""
    bridges = {fields(l)["bdf"].lower(): fields(l) for l in report if l.startswith("E2E OVMF_BRIDGE")}
    predicted = [fields(l) for l in report if l.startswith("E2E ROOT_PORT_BUS")]
    port = Board.root_port(board)
    ovmf = bridges.get(port, {}).get("secondary")
    faults.check(ovmf is not None and ovmf != "0", "OVMF numbered the Thunderbolt root port %s (secondary %s)"
                 % (port, ovmf))
    faults.check(len(predicted) == 1 and predicted[0]["predicted"] == ovmf,
                 "predicted RootPortBus %s equals OVMF's %s"
                 % (predicted[0]["predicted"] if predicted else None, ovmf))
    ahead = [bdf for bdf, f in bridges.items() if bdf.startswith("00:") and bdf < port
             and int(f["subordinate"]) > int(f["secondary"])]
    faults.check(bool(ahead), "a bridge ahead of the root port takes more than one bus (%s)" % ahead)


# A log site's constant in the driver image: its source line (two bytes, low
# first), then its format with its zero byte; every format of the driver
# starts with one of these.
LOG_SITE = re.compile(rb"([\x00-\xff]{2})((?:FEA-DXE-|\t%a\(|KelVrtThunderboltDxeEntryPoint-)[\t\n\r\x20-\x7e]*)\x00")


def log_formats():
    """Message name -> format of every message the driver logs, as its one
    list (KelVrtThunderboltLogs.h) spells them."""
    header = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "KelVrtPkg", "Features",
                          "Thunderbolt", "Dxe", "KelVrtThunderboltLogs.h")
    with open(header, encoding="utf-8") as text:
        return {m.group(1): m.group(2).encode().decode("unicode_escape")
                for m in re.finditer(r'X\((LOG_\w+), "((?:[^"\\]|\\.)*)"\)', text.read())}


LOG = log_formats()


def log_sites(driver_image):
    """Line number -> message format of every log site, read from the built
    driver image's site constants (the build's own lines, not the source's
    text)."""
    with open(driver_image, "rb") as image:
        data = image.read()
    return {m.group(1)[0] | m.group(1)[1] << 8: m.group(2).decode("ascii") for m in LOG_SITE.finditer(data)}


def decode_breadcrumbs(data):
    """The source-line records in a log of the writes to 0x72/0x73, as
    RecordSourceLine makes them: the index 0x98 (the read of
    BreadcrumbEnable), then 0xC0-0xCE with the name, then 0x90/0x91 with the
    line. Other writes (the platform's entry lines, its bank reads) are
    passed over. Returns (lines, the first fault)."""
    block = 1 + 2 * 15 + 4
    lines = []
    start = 0
    while start + block <= len(data):
        chunk = data[start:start + block]
        if chunk[0] != 0x98 or list(chunk[1:31:2]) != list(range(0xC0, 0xCF)) or chunk[31] != 0x90 or chunk[33] != 0x91:
            start += 1
            continue
        name = bytes(chunk[2:32:2])
        if name != b"KelVrtThunderbo":
            return lines, "file name %r at byte %d" % (name, start)
        lines.append(chunk[32] * 256 + chunk[34])
        start += block
    return lines, None


def check_breadcrumbs(crumbs, driver_image, faults):
    """The driver's source-line records in boot order, from a write log."""
    lines, fault = decode_breadcrumbs(crumbs)
    faults.check(fault is None and lines, "breadcrumb writes to 0x72/0x73 well-formed (%d records, %s)"
                 % (len(lines), fault or "no fault"))
    sites = log_sites(driver_image)
    unknown = [line for line in lines if line not in sites]
    faults.check(not unknown, "every recorded line is a log site of the driver (unknown: %s)" % unknown[:5])
    messages = [sites.get(line, "?") for line in lines]
    # Milestones of the boot, in the order they must have been logged.
    milestones = [
        LOG["LOG_START"],
        LOG["LOG_INITIALIZE_DRIVER_LIB"],
        LOG["LOG_ROOT_PORT_BUS_SET"],
        LOG["LOG_ENTRY_END_STATUS"],
        LOG["LOG_NAME_UPDATED"],
        LOG["LOG_ADD_QEVENT_SSDT"],
        LOG["LOG_DO_RESOURCE_ASSIGN"],
        LOG["LOG_EXIT_END_STATUS"],
    ]
    position = 0
    for message in messages:
        if position < len(milestones) and message == milestones[position]:
            position += 1
    faults.check(position == len(milestones), "breadcrumb milestones in order (reached %d of %d; next %r)"
                 % (position, len(milestones), milestones[position] if position < len(milestones) else None))
    # Four functions log a Start with one format: the entry's is the site
    # just before the entry's next one (the driver library's setup); the
    # exit handler's End-2 has a site of its own. Both ends must be these
    # sites, each checked alone.
    first, last = entry_start_line(sites), site_line(sites, LOG["LOG_EXIT_END_STATUS"])
    faults.check(first is not None and lines[:1] == [first],
                 "first breadcrumb is the entry's Start, line %s (recorded %s)" % (first, lines[:1]))
    faults.check(last is not None and lines[-1:] == [last],
                 "last breadcrumb is the exit handler's End-2, line %s (recorded %s)" % (last, lines[-1:]))


def site_line(sites, message):
    """The one source line of the driver that logs message (None: not one)."""
    lines = [n for n, m in sites.items() if m == message]
    return lines[0] if len(lines) == 1 else None


def entry_start_line(sites):
    """The entry point's Start site: the last Start site before the entry's
    driver-library line."""
    setup = site_line(sites, LOG["LOG_INITIALIZE_DRIVER_LIB"])
    starts = [n for n, m in sites.items() if m == LOG["LOG_START"] and setup is not None and n < setup]
    return max(starts) if starts else None


def dump_ssdts(report, work):
    tables = []
    for line in report:
        if line.startswith("E2E SSDT "):
            f = fields(line)
            path = os.path.join(work, "ssdt-%s.aml" % f["guid"])
            data = bytes.fromhex(f["hex"])
            with open(path, "wb") as aml:
                aml.write(data)
            tables.append((path, data, int(f["length"])))
    return tables


def check_ssdts(report, work, dsdt_source, board, faults):
    tables = dump_ssdts(report, work)
    count = len(board["tables"])
    faults.check(len(tables) == count and all(len(d) == n and sum(d) % 256 == 0 for _, d, n in tables),
                 "%d patched SSDTs dumped whole, checksums valid" % count)
    driver_events = events(report)
    asl_names = [bytes.fromhex("%08x" % int(e["b"], 16))[::-1].decode("ascii")
                 for e in driver_events if e["op"] == "RootPortAslName"]
    query_names = ["_Q%02X" % int(e["a"], 16) for e in driver_events if e["op"] == "ByteToHexAscii"]
    faults.check(len(asl_names) == 1 and len(query_names) == 2,
                 "root port name %s and query methods %s asked for" % (asl_names, query_names))
    if not tables or len(asl_names) != 1:
        return
    port = asl_names[0]
    # The test DSDT names the root port GP17 at 8.1; here it is where the
    # board has it.
    address = "0x%04X%04X" % (Board.field(board, "thunderbolt.root_port_device"),
                              Board.field(board, "thunderbolt.root_port_function"))
    with open(dsdt_source, encoding="utf-8") as source:
        asl = source.read().replace("GP17", port).replace("0x00080001", address)
    with open(os.path.join(work, "dsdt.asl"), "w") as dsdt:
        dsdt.write(asl)
    subprocess.run(["iasl", "-p", os.path.join(work, "dsdt"), os.path.join(work, "dsdt.asl")],
                   check=True, stdout=subprocess.DEVNULL)
    query = query_names[0] if query_names else "_Q40"
    commands = "Namespace; Execute \\_SB.PCI0.LPC0.EC0_.%s; Evaluate \\_SB.PCI0.LPC0.EC0_.ECLC" % query
    # -dt: the query method's Notify runs on a thread acpiexec does not wait
    # for at exit; with allocation tracking on, one still queued on a loaded
    # machine is reported as an "ACPI Error" about its leaked state.
    result = subprocess.run(["acpiexec", "-dt", "-b", commands, os.path.join(work, "dsdt.aml")] + [p for p, _, _ in tables],
                            capture_output=True, text=True, timeout=60)
    output = result.stdout + result.stderr
    with open(os.path.join(work, "acpiexec.txt"), "w") as saved:
        saved.write(output)
    faults.check(result.returncode == 0 and "ACPI Error" not in output and "ACPI Exception" not in output,
                 "acpiexec loads the DSDT and the SSDTs without error")
    namespace = set(re.findall(r"^\s*\d+\s+(\S{4})\s", output, re.M))
    expected = {port, "M334", "_S0W", "TBTC", "ECM0"} | set(query_names)
    placeholders = {"GPPX", "YS0W", "XQ51", "XQ52", "M042"}
    faults.check(expected <= namespace, "names present in the namespace: %s" % sorted(expected - namespace or expected))
    faults.check(not placeholders & namespace, "placeholders replaced: %s" % sorted(placeholders & namespace or placeholders))
    # The query method calls the port's hot-plug method, which reaches the
    # embedded controller through M042 renamed to ECM0: ECLC records 0x51.
    faults.check(re.search(r"\[Integer\] = 0*51\b", output) is not None,
                 "%s runs and reaches ECM0 (ECLC = 0x51)" % query)


