"""What every QEMU boot of the driver shares: the tools it needs, the FAT
disk, the q35 command line of a board (Board.load) with the extended CMOS
bank and the recorder of the command ports, the run under a time bound, the report's
lines and fields, and the list of faults a runner collects."""
import os
import re
import shutil
import subprocess
import sys

import Board
import QemuBoard

OVMF_CODE = "/usr/share/OVMF/OVMF_CODE_4M.fd"
OVMF_VARS = "/usr/share/OVMF/OVMF_VARS_4M.fd"
TOOLS = ["qemu-system-x86_64", "mformat", "mmd", "mcopy", "iasl", "acpiexec"]

# isa-debug-exit turns the byte written into (byte << 1) | 1; the guests
# write 0x10 for pass and 0x11 for fail (e2e/guest/PortIo.h).
EXIT_PASS = 0x21
EXIT_FAIL = 0x23
REPORT_PORT = 0xE9

class Faults:
    """What a runner found wrong, printed as it goes."""

    def __init__(self):
        self.items = []

    def check(self, passed, what):
        print(("PASS " if passed else "FAIL ") + what)
        if not passed:
            self.items.append(what)

    def require(self, passed, what):
        """check, answering whether it passed (for checks later ones need)."""
        self.check(passed, what)
        return passed

    def finish(self, label, work, verdict):
        """The runner's exit status, after its last line: the faults found
        (where the records are) or the verdict."""
        if self.items:
            print("%s: %d fault(s); records in %s" % (label, len(self.items), work))
            for item in self.items:
                print("  FAILED: " + item)
            return 1
        print("%s: %s" % (label, verdict))
        return 0


def add_run_arguments(parser, timeout):
    """The arguments every runner takes: the driver's source, the
    breadcrumb decoder and its Guid.xref, tbsim (Board.load), the work
    directory and QEMU's time bound."""
    parser.add_argument("--driver-image", required=True, help="the driver image, whose log-site constants map breadcrumb lines")
    parser.add_argument("--tbcrumbs", required=True, help="the breadcrumb decoder")
    parser.add_argument("--guid-xref", required=True, help="the boots' Guid.xref (driver, service, PEI core)")
    parser.add_argument("--tbsim", required=True, help="tbsim, which writes the board's description and trace")
    parser.add_argument("--work", required=True, help="directory for the disk, the records and the dumps")
    parser.add_argument("--timeout", type=int, default=timeout, help="seconds QEMU may run")


def require_tools():
    missing = [tool for tool in TOOLS if shutil.which(tool) is None]
    missing += [path for path in (OVMF_CODE, OVMF_VARS) if not os.path.exists(path)]
    if missing:
        sys.exit("e2e: missing %s (make setup installs qemu-system-x86, ovmf, mtools, acpica-tools)"
                 % ", ".join(missing))


def make_disk(work, application):
    """A FAT disk whose \\EFI\\BOOT\\BOOTX64.EFI OVMF boots unattended."""
    disk = os.path.join(work, "disk.img")
    with open(disk, "wb") as image:
        image.truncate(8 * 1024 * 1024)
    subprocess.run(["mformat", "-i", disk, "::"], check=True)
    subprocess.run(["mmd", "-i", disk, "::/EFI", "::/EFI/BOOT"], check=True)
    subprocess.run(["mcopy", "-i", disk, application, "::/EFI/BOOT/BOOTX64.EFI"], check=True)
    return disk


def disk_devices(disk):
    """The boot disk at 0:5.0, where every topology leaves room for it."""
    return ["-drive", "if=none,id=disk,format=raw,file=" + disk, "-device", "virtio-blk-pci,drive=disk,bus=pcie.0,addr=0x5"]


def report_devices(report_path):
    """The guest's report on the debug console port, and isa-debug-exit."""
    return ["-chardev", "file,id=report,path=" + report_path,
            "-device", "isa-debugcon,iobase=0x%X,chardev=report" % REPORT_PORT,
            "-device", "isa-debug-exit,iobase=0xF4,iosize=0x04"]


def q35_command(work, board_data, devices, fw_cfg, command_port, firmware):
    """q35 under TCG with the firmware given, a fresh variable store, the
    board's devices and clock, the fw_cfg arguments given, a real extended
    CMOS bank (QEMU's second clock at 0x72/0x73, empty in a new process;
    Bank.py), and the recorders: two debug consoles on one file take the
    board's command port pair in order, one more what the firmware and the
    reference service log on port 0x402 (firmware.log). The memory trace
    (CallTrace.Capture) is the caller's."""
    vars_copy = os.path.join(work, "vars.fd")
    shutil.copyfile(OVMF_VARS, vars_copy)
    for name in ("command.bin", "firmware.log"):
        if os.path.exists(os.path.join(work, name)):
            os.remove(os.path.join(work, name))
    return [
        "qemu-system-x86_64", "-machine", "q35,accel=tcg", "-m", "256", "-nodefaults", "-display", "none",
        "-no-reboot", "-rtc", "base=" + QemuBoard.rtc_base(board_data),
        "-drive", "if=pflash,format=raw,unit=0,readonly=on,file=" + firmware,
        "-drive", "if=pflash,format=raw,unit=1,file=" + vars_copy,
        *devices,
        *fw_cfg,
        "-device", "mc146818rtc,iobase=0x72",
        "-chardev", "file,id=command,mux=on,path=" + os.path.join(work, "command.bin"),
        "-device", "isa-debugcon,iobase=0x%X,chardev=command" % command_port,
        "-device", "isa-debugcon,iobase=0x%X,chardev=command" % (command_port + 1),
        "-chardev", "file,id=firmware,path=" + os.path.join(work, "firmware.log"),
        "-device", "isa-debugcon,iobase=0x402,chardev=firmware",
    ]


def qemu_command(work, board, firmware=OVMF_CODE):
    """The q35 command line of a test board: its devices, description and
    test switches (fw_cfg)."""
    return q35_command(work, board["data"], board["devices"], Board.fw_cfg_arguments(work, board),
                       Board.command_port(board), firmware)


def run(command, work, timeout):
    """QEMU's exit code, or None when it ran out of time; the command line
    is kept in qemu-command.txt to repeat the boot, QEMU's own output in
    qemu-stderr.txt."""
    with open(os.path.join(work, "qemu-command.txt"), "w") as saved:
        saved.write(" ".join(command) + "\n")
    try:
        result = subprocess.run(command, timeout=timeout, capture_output=True, text=True)
        with open(os.path.join(work, "qemu-stderr.txt"), "w") as saved:
            saved.write(result.stdout + result.stderr)
        return result.returncode
    except subprocess.TimeoutExpired:
        return None


def read_file(path, mode="r"):
    """The file's content, or empty when the guest never wrote it."""
    if not os.path.exists(path):
        return b"" if "b" in mode else ""
    with open(path, mode, **({} if "b" in mode else {"errors": "replace"})) as f:
        return f.read()


def report_lines(text):
    """The report's lines ("E2E ..."), each from its "E2E " on: a console
    line may carry the firmware's text before it."""
    lines = text.replace("\r", "").splitlines()
    return [line[line.index("E2E "):] for line in lines if "E2E " in line]


def fields(line):
    return dict(re.findall(r"(\w+)=(\S+)", line))


def value(text):
    return int(text, 16) if text.startswith("0x") else int(text)


def events(report):
    """The service's record of the driver's calls, one dict per call."""
    return [fields(line) for line in report if line.startswith("E2E EVENT ")]


def boot_from_disk(work, application, timeout, board, firmware=OVMF_CODE, extra=()):
    """Boots the EFI application from a FAT disk with the report on the
    debug console (report.txt) and OVMF's console in serial.log; returns
    QEMU's exit code (None: out of time) and the report's lines."""
    disk = make_disk(work, application)
    report_path = os.path.join(work, "report.txt")
    for path in (report_path, os.path.join(work, "serial.log")):
        if os.path.exists(path):
            os.remove(path)
    command = qemu_command(work, board, firmware) + disk_devices(disk) + report_devices(report_path) + [
        "-serial", "file:" + os.path.join(work, "serial.log"), *extra]
    code = run(command, work, timeout)
    return code, report_lines(read_file(report_path))


def index_of(report, prefix):
    """The number of the first line that starts with prefix, or None."""
    for number, line in enumerate(report):
        if line.startswith(prefix):
            return number
    return None
