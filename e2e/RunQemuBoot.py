#!/usr/bin/env python3
"""Boots the stand-in platform image, and with it the driver image, on QEMU's
q35 machine with OVMF (headless, TCG, under a time bound) and checks what the
driver did: its entry status, the predicted RootPortBus against OVMF's own
numbering, the restored bus-number registers, the controller it found, the
patched SSDTs (loaded in acpiexec), the exit-boot-services command bytes and
the breadcrumb writes to ports 0x72/0x73."""
import argparse
import os
import re
import shutil
import subprocess
import sys

OVMF_CODE = "/usr/share/OVMF/OVMF_CODE_4M.fd"
OVMF_VARS = "/usr/share/OVMF/OVMF_VARS_4M.fd"
TOOLS = ["qemu-system-x86_64", "mformat", "mmd", "mcopy", "iasl", "acpiexec"]

# isa-debug-exit turns the byte written into (byte << 1) | 1; the stand-in
# writes 0x10 for pass and 0x11 for fail.
EXIT_PASS = 0x21
EXIT_FAIL = 0x23

# The stand-in's command port (e2e/StandIn.h) and the bytes the driver must send.
COMMAND_PORT = 0x200
RESOURCE_COMMAND = 0x5C

# The topology. Bus 0 holds the host bridge at 0.0, two PCI Express root
# ports at 2.0 and 2.1 (one multifunction device), virtio-blk at 5.0 and the
# ICH9 functions at 1F. Behind the first root port sits a PCIe-to-PCI bridge
# with nothing behind it, behind the second (the Thunderbolt root port, at a
# non-zero function) another PCIe-to-PCI bridge: "the controller".
#
# OVMF numbers buses depth-first: 2.0 gets secondary 1, its bridge 2, so 2.0
# spans 1-2; 2.1 gets secondary 3 and its bridge 4. The driver's prediction
# scans bus 0 in device/function order and meets 2.0 first: a bridge answers
# behind it and nothing bridge-like behind that one, so 2.0 takes two buses
# (1 and 2) and the root port at 2.1 gets 0 + 1 + 2 = 3, OVMF's value. The
# pcie-root-port and pcie-pci-bridge devices reserve no extra bus numbers
# for hot-plug under OVMF, which keeps both counts equal.
TOPOLOGY = [
    "-device", "pcie-root-port,id=rp1,bus=pcie.0,addr=0x2.0x0,multifunction=on,chassis=1",
    "-device", "pcie-root-port,id=rp2,bus=pcie.0,addr=0x2.0x1,chassis=2",
    "-device", "pcie-pci-bridge,id=br1,bus=rp1",
    "-device", "pcie-pci-bridge,id=tbc,bus=rp2",
]

# What the stand-in must have found true (each an "E2E CHECK PASS" line).
REQUIRED_CHECKS = {
    "pcie_window": 1, "acpi_table_protocol": 1, "service_published": 1, "driver_loaded": 1,
    "entry_status": 1, "entry_post_codes": 1, "root_port_bus": 1, "controller_found": 1,
    "no_gpio_switched": 1, "bus_registers_restored_after_entry": 1, "ready_to_boot_signalled": 1,
    "ready_to_boot_post_codes": 1, "ssdts_requested": 1, "ssdt_installed": 2,
    "bus_registers_restored_after_ready_to_boot": 1, "exit_boot_services_status": 1,
    "resource_command": 1, "resource_command_stall": 1, "controller_found_at_exit": 1,
    "bus_registers_restored_after_exit": 1, "event_record_complete": 1,
}


class Faults:
    def __init__(self):
        self.items = []

    def check(self, passed, what):
        print(("PASS " if passed else "FAIL ") + what)
        if not passed:
            self.items.append(what)


def require_tools():
    missing = [tool for tool in TOOLS if shutil.which(tool) is None]
    missing += [path for path in (OVMF_CODE, OVMF_VARS) if not os.path.exists(path)]
    if missing:
        sys.exit("e2e: missing %s (make setup installs qemu-system-x86, ovmf, mtools, acpica-tools)"
                 % ", ".join(missing))


def make_disk(work, standin):
    """A FAT disk whose \\EFI\\BOOT\\BOOTX64.EFI OVMF boots unattended."""
    disk = os.path.join(work, "disk.img")
    with open(disk, "wb") as image:
        image.truncate(8 * 1024 * 1024)
    subprocess.run(["mformat", "-i", disk, "::"], check=True)
    subprocess.run(["mmd", "-i", disk, "::/EFI", "::/EFI/BOOT"], check=True)
    subprocess.run(["mcopy", "-i", disk, standin, "::/EFI/BOOT/BOOTX64.EFI"], check=True)
    return disk


def run_qemu(work, disk, timeout, code=OVMF_CODE, extra=(), topology=None):
    """Boots the disk with the fixed topology, or the devices given; extra
    arguments (for example fw_cfg files) go at the end."""
    vars_copy = os.path.join(work, "vars.fd")
    shutil.copyfile(OVMF_VARS, vars_copy)
    out = {name: os.path.join(work, name) for name in ("crumbs.bin", "command.bin", "report.txt", "serial.log")}
    for path in out.values():
        if os.path.exists(path):
            os.remove(path)
    command = [
        "qemu-system-x86_64", "-machine", "q35,accel=tcg", "-m", "256", "-nodefaults", "-display", "none",
        "-no-reboot",
        "-drive", "if=pflash,format=raw,unit=0,readonly=on,file=" + code,
        "-drive", "if=pflash,format=raw,unit=1,file=" + vars_copy,
        "-drive", "if=none,id=disk,format=raw,file=" + disk, "-device", "virtio-blk-pci,drive=disk,addr=0x5",
        *(TOPOLOGY if topology is None else topology),
        # The extended CMOS bank is not emulated: two debug consoles on one
        # file record the index and data writes in order (reads give 0xE9).
        "-chardev", "file,id=crumbs,mux=on,path=" + out["crumbs.bin"],
        "-device", "isa-debugcon,iobase=0x72,chardev=crumbs",
        "-device", "isa-debugcon,iobase=0x73,chardev=crumbs",
        "-chardev", "file,id=command,mux=on,path=" + out["command.bin"],
        "-device", "isa-debugcon,iobase=0x%X,chardev=command" % COMMAND_PORT,
        "-device", "isa-debugcon,iobase=0x%X,chardev=command" % (COMMAND_PORT + 1),
        "-chardev", "file,id=report,path=" + out["report.txt"],
        "-device", "isa-debugcon,iobase=0xE9,chardev=report",
        "-device", "isa-debug-exit,iobase=0xF4,iosize=0x04",
        "-serial", "file:" + out["serial.log"],
        *extra,
    ]
    with open(os.path.join(work, "qemu-command.txt"), "w") as saved:
        saved.write(" ".join(command) + "\n")
    try:
        code = subprocess.run(command, timeout=timeout).returncode
    except subprocess.TimeoutExpired:
        code = None
    return code, out


def read_report(path):
    lines = open(path, encoding="ascii", errors="replace").read().replace("\r", "").splitlines()
    return [line for line in lines if line.startswith("E2E ")]


def fields(line):
    return dict(re.findall(r"(\w+)=(\S+)", line))


def check_report(report, faults):
    passed = {}
    for line in report:
        if line.startswith("E2E CHECK "):
            print("  stand-in: " + line[len("E2E CHECK "):])
            verdict, name = line.split()[2:4]
            if verdict == "PASS":
                passed[name] = passed.get(name, 0) + 1
            else:
                faults.check(False, "stand-in check " + name)
    for name, count in REQUIRED_CHECKS.items():
        faults.check(passed.get(name, 0) == count, "stand-in check %s passed %d time(s)" % (name, count))
    faults.check(any(line.startswith("E2E RESULT PASS") for line in report), "stand-in result PASS")


def check_root_port_bus(report, faults):
    """RootPortBus as predicted against the secondary bus OVMF gave 0:2.1."""
    bridges = {fields(l)["bdf"]: fields(l) for l in report if l.startswith("E2E OVMF_BRIDGE")}
    predicted = [fields(l) for l in report if l.startswith("E2E ROOT_PORT_BUS")]
    ovmf = bridges.get("00:02.1", {}).get("secondary")
    faults.check(ovmf is not None and ovmf != "0", "OVMF numbered the Thunderbolt root port (secondary %s)" % ovmf)
    faults.check(len(predicted) == 1 and predicted[0]["predicted"] == ovmf,
                 "predicted RootPortBus %s equals OVMF's %s"
                 % (predicted[0]["predicted"] if predicted else None, ovmf))
    faults.check("00:02.0" in bridges and int(bridges["00:02.0"]["subordinate"]) > int(bridges["00:02.0"]["secondary"]),
                 "the bridge ahead of the root port takes more than one bus")


def events(report):
    return [fields(line) for line in report if line.startswith("E2E EVENT ")]


def check_command_port(out, faults):
    data = open(out["command.bin"], "rb").read()
    faults.check(data == bytes([0x21, RESOURCE_COMMAND]),
                 "CommandPort + 1 got 0x21, then CommandPort got 0x%02X (recorded %s)" % (RESOURCE_COMMAND, data.hex()))


def log_sites(driver_source):
    """Line number -> message format of every log site in the driver's source."""
    sites = {}
    for number, text in enumerate(open(driver_source, encoding="utf-8"), start=1):
        if "KEL_LOG(" in text:
            literal = re.search(r'KEL_LOG\(\s*"((?:[^"\\]|\\.)*)"', text)
            sites[number] = literal.group(1).encode().decode("unicode_escape") if literal else ""
    return sites


def decode_breadcrumbs(data):
    """The recorded port writes as RecordSourceLine makes them: the index
    0x98 (the read of BreadcrumbEnable), then 0xC0-0xCE with the name, then
    0x90/0x91 with the line. Returns (lines, the first fault)."""
    block = 1 + 2 * 15 + 4
    lines = []
    for start in range(0, len(data) - len(data) % block, block):
        chunk = data[start:start + block]
        name = bytes(chunk[2:32:2])
        if chunk[0] != 0x98 or list(chunk[1:31:2]) != list(range(0xC0, 0xCF)) or chunk[31] != 0x90 or chunk[33] != 0x91:
            return lines, "bad register order at byte %d: %s" % (start, chunk.hex())
        if name != b"KelVrtThunderbo":
            return lines, "file name %r at byte %d" % (name, start)
        lines.append(chunk[32] * 256 + chunk[34])
    if len(data) % block:
        return lines, "%d stray bytes at the end" % (len(data) % block)
    return lines, None


def check_breadcrumbs(out, driver_source, faults):
    lines, fault = decode_breadcrumbs(open(out["crumbs.bin"], "rb").read())
    faults.check(fault is None and lines, "breadcrumb writes to 0x72/0x73 well-formed (%d records, %s)"
                 % (len(lines), fault or "no fault"))
    sites = log_sites(driver_source)
    unknown = [line for line in lines if line not in sites]
    faults.check(not unknown, "every recorded line is a log site of the driver (unknown: %s)" % unknown[:5])
    messages = [sites.get(line, "?") for line in lines]
    # Milestones of the boot, in the order they must have been logged.
    milestones = [
        "FEA-DXE-%a-Start\n",
        "FEA-DXE-%a-VrtInitializeDriverLib\n",
        "FEA-DXE-%a-Set TB RootPortBus = %X\n",
        "FEA-DXE-%a-End-2-Status = %r\n",
        "\t%a(%d) GPPX is updated\n",
        "FEA-DXE-%a-AddSsdtTable-THUNDERBOLTQEVENT_ACPI_DEVICE_GUID\n",
        "FEA-DXE-%a-Do TB resource assign\n",
        "FEA-DXE-%a-End-2-Status=%r\n",
    ]
    position = 0
    for message in messages:
        if position < len(milestones) and message == milestones[position]:
            position += 1
    faults.check(position == len(milestones), "breadcrumb milestones in order (reached %d of %d; next %r)"
                 % (position, len(milestones), milestones[position] if position < len(milestones) else None))
    faults.check(messages[:1] == milestones[:1] and messages[-1:] == milestones[-1:],
                 "first breadcrumb is the entry's Start, last the exit handler's End-2")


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


def check_ssdts(report, work, dsdt_source, faults):
    tables = dump_ssdts(report, work)
    faults.check(len(tables) == 2 and all(len(d) == n and sum(d) % 256 == 0 for _, d, n in tables),
                 "two patched SSDTs dumped whole, checksums valid")
    driver_events = events(report)
    asl_names = [bytes.fromhex("%08x" % int(e["b"], 16))[::-1].decode("ascii")
                 for e in driver_events if e["op"] == "RootPortAslName"]
    query_names = ["_Q%02X" % int(e["a"], 16) for e in driver_events if e["op"] == "ByteToHexAscii"]
    faults.check(len(asl_names) == 1 and len(query_names) == 2,
                 "root port name %s and query methods %s asked for" % (asl_names, query_names))
    if not tables or len(asl_names) != 1:
        return
    port = asl_names[0]
    # The test DSDT names the root port GP17 at 8.1; here it is 2.1.
    asl = open(dsdt_source, encoding="utf-8").read().replace("GP17", port).replace("0x00080001", "0x00020001")
    with open(os.path.join(work, "dsdt.asl"), "w") as dsdt:
        dsdt.write(asl)
    subprocess.run(["iasl", "-p", os.path.join(work, "dsdt"), os.path.join(work, "dsdt.asl")],
                   check=True, stdout=subprocess.DEVNULL)
    query = query_names[0] if query_names else "_Q40"
    commands = "Namespace; Execute \\_SB.PCI0.LPC0.EC0_.%s; Evaluate \\_SB.PCI0.LPC0.EC0_.ECLC" % query
    result = subprocess.run(["acpiexec", "-b", commands, os.path.join(work, "dsdt.aml")] + [p for p, _, _ in tables],
                            capture_output=True, text=True, timeout=60)
    output = result.stdout + result.stderr
    with open(os.path.join(work, "acpiexec.txt"), "w") as saved:
        saved.write(output)
    faults.check(result.returncode == 0 and "ACPI Error" not in output and "ACPI Exception" not in output,
                 "acpiexec loads the DSDT and both SSDTs without error")
    namespace = set(re.findall(r"^\s*\d+\s+(\S{4})\s", output, re.M))
    expected = {port, "M334", "_S0W", "TBTC", "ECM0"} | set(query_names)
    placeholders = {"GPPX", "YS0W", "XQ51", "XQ52", "M042"}
    faults.check(expected <= namespace, "names present in the namespace: %s" % sorted(expected - namespace or expected))
    faults.check(not placeholders & namespace, "placeholders replaced: %s" % sorted(placeholders & namespace or placeholders))
    # The query method calls the port's hot-plug method, which reaches the
    # embedded controller through M042 renamed to ECM0: ECLC records 0x51.
    faults.check(re.search(r"\[Integer\] = 0*51\b", output) is not None,
                 "%s runs and reaches ECM0 (ECLC = 0x51)" % query)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--standin", required=True, help="BOOTX64.EFI, the stand-in platform image")
    parser.add_argument("--driver-source", required=True, help="the driver's source, to map breadcrumb lines")
    parser.add_argument("--dsdt", required=True, help="the test DSDT the SSDTs are loaded with")
    parser.add_argument("--work", required=True, help="directory for the disk, the records and the dumps")
    parser.add_argument("--timeout", type=int, default=180, help="seconds QEMU may run")
    args = parser.parse_args()

    require_tools()
    os.makedirs(args.work, exist_ok=True)
    disk = make_disk(args.work, args.standin)
    code, out = run_qemu(args.work, disk, args.timeout)
    faults = Faults()
    faults.check(code is not None, "QEMU ended within %d s" % args.timeout)
    faults.check(code == EXIT_PASS, "QEMU exit code %s (0x%X pass, 0x%X fail)" % (code, EXIT_PASS, EXIT_FAIL))
    report = read_report(out["report.txt"]) if os.path.exists(out["report.txt"]) else []
    faults.check(bool(report), "stand-in report in %s" % out["report.txt"])
    if report:
        check_report(report, faults)
        check_root_port_bus(report, faults)
        check_ssdts(report, args.work, args.dsdt, faults)
    check_command_port(out, faults)
    check_breadcrumbs(out, args.driver_source, faults)
    if faults.items:
        print("e2e: %d fault(s); records in %s" % (len(faults.items), args.work))
        return 1
    print("e2e: the driver booted under OVMF and did what it must")
    return 0


if __name__ == "__main__":
    sys.exit(main())
