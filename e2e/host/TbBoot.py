"""tbboot: boots a tbsim board file on QEMU q35 with OVMF and the driver, and
sets what the driver did there beside tbsim's run of the same board.

  tbboot BOARD.json [--linux] [--work DIR] [--timeout SECONDS] [--firmware-cache DIR]

The QEMU machine is derived from the board's `pci` tree and
checked against the configuration space QEMU presents before any firmware
runs. OVMF's DXE volume gets the reference table service, the driver and
the board's SSDT files (its `ssdt` paths, or the package's own tables) and
the test's observer; the service is configured by the board's description
(tbsim --service-description). OVMF dispatches the driver, numbers the buses,
signals ready-to-boot and starts a boot application (or, with --linux, the
installed kernel) that leaves boot services.

The verdict sets QEMU's boot against tbsim's run: the driver's predicted
RootPortBus, OVMF's bus numbering against tbsim's enumeration model, the
SSDTs asked for, their statuses and bytes, the exit command, and then every
call the driver made, one by one, against tbsim's trace (QEMU's memory trace
and the test's recorder give the boot's side). Where the two part, each FAIL
line says what QEMU did and what tbsim did; for the calls, the first one that
differs with a few around it (calls-diff.txt in the work folder).

Exit status: 0 QEMU and tbsim agree; 1 they part, or the boot failed; 2 a
bad command line or board file (tbsim's message); 3 a board QEMU cannot
model (each device or field that cannot be booted, and why)."""
import argparse
import fcntl
import hashlib
import json
import os
import shutil
import subprocess
import sys

import Bank as bank
import CallTrace
import DriverChecks as checks
import Harness as harness
import QemuBoard
import QemuConfigSpace
import RealBoot as real

EXIT_AGREE, EXIT_PART, EXIT_BAD_INPUT, EXIT_UNMODELLABLE = 0, 1, 2, 3
BOARD_FW_CFG = "opt/kelvrt/board"
TEST_FW_CFG = "opt/kelvrt/test"


def test_switches(work, machine):
    """The observer's switches file (fw_cfg opt/kelvrt/test): the driver's PCD
    tokens the board's database has; None when there are none."""
    path = os.path.join(work, "test.txt")
    if os.path.exists(path):
        os.remove(path)
    if not machine.pcd:
        return None
    with open(path, "w") as out:
        out.write("# the board's PCD tokens, from its board file\n")
        for token, value in sorted(machine.pcd.items()):
            name = QemuBoard.pcd_name(value)
            word = int.from_bytes(name.encode("latin-1"), "little") if name else 0
            out.write("Pcd%d=0x%X\n" % (token, word))
    return path


class Layout:
    """Where the installed (or built) files are: a JSON file of paths, a
    relative one taken from the file's folder."""

    def __init__(self, path):
        with open(path, encoding="utf-8") as text:
            raw = json.load(text)
        base = os.path.dirname(os.path.abspath(path))

        def resolve(value):
            return os.path.normpath(os.path.join(base, value))
        for key in ("tbsim", "tbcrumbs", "guid_xref", "ovmf_code", "firmware_volume_tool", "boot_application",
                    "driver_image", "initramfs", "platform_asl"):
            setattr(self, key, resolve(raw[key]))
        # The PEI core the observer's first earlier-phase line names.
        self.pei_core_file_guid = raw.get("pei_core_file_guid")
        self.volume_files = [(guid, name, resolve(pe32), depex) for guid, name, pe32, depex in raw["volume_files"]]
        self.ssdt_files = [{"kind": s["kind"], "guid": s["guid"], "aml": resolve(s["aml"])} for s in raw["ssdt_files"]]


# ---- What tbsim makes of the board

def run_tbsim(layout, board_path, work):
    """tbsim's run of the board: its trace, enumeration, tables and the
    service's description, in work/tbsim/. Exits 2 with tbsim's message on
    a bad board file."""
    out = os.path.join(work, "tbsim")
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    paths = {name: os.path.join(out, name) for name in ("trace.jsonl", "enumeration.json", "board.txt")}
    result = subprocess.run([layout.tbsim, board_path, "--trace", paths["trace.jsonl"], "--enumeration",
                             paths["enumeration.json"], "--service-description", paths["board.txt"],
                             "--ssdt-out", os.path.join(out, "ssdt")], capture_output=True, text=True)
    with open(os.path.join(out, "account.txt"), "w") as account:
        account.write(result.stdout)
    if result.returncode != 0:
        sys.stderr.write(result.stderr)
        sys.exit(EXIT_BAD_INPUT if result.returncode == 2 else EXIT_PART)
    with open(paths["trace.jsonl"]) as trace:
        calls = [json.loads(line) for line in trace if line.strip()]
    with open(paths["enumeration.json"]) as enumeration:
        model = json.load(enumeration)
    return {"trace": calls, "enumeration": model, "description": paths["board.txt"], "ssdt": os.path.join(out, "ssdt"),
            "account": os.path.join(out, "account.txt")}


# ---- The firmware and the boot

def ssdt_sources(layout, board, board_path):
    """(GUID, .aml) of each SSDT file the volume holds: the board's, or the
    package's own; a kind the board gives as null is left out of the volume."""
    given = board.get("ssdt", {})
    folder = os.path.dirname(os.path.abspath(board_path))
    return [(s["guid"], os.path.join(folder, given[s["kind"]]) if s["kind"] in given else s["aml"])
            for s in layout.ssdt_files if not (s["kind"] in given and given[s["kind"]] is None)]


def default_cache():
    return os.path.join(os.environ.get("XDG_CACHE_HOME") or os.path.expanduser("~/.cache"), "kelvrt-tbboot")


def build_firmware(layout, board, board_path, cache):
    """OVMF's code image with the observer, the service, the driver and the
    board's SSDT files in its DXE volume. Images are kept in cache under
    the hash of everything that goes into them, so boards with the same
    files share one (a volume takes seconds to build)."""
    command = [layout.firmware_volume_tool, "add", layout.ovmf_code]
    files = [layout.firmware_volume_tool, layout.ovmf_code]
    arguments = []
    for guid, name, pe32, depex in layout.volume_files:
        arguments += ["--file", guid, name, pe32, depex]
        files.append(pe32)
    for guid, aml in ssdt_sources(layout, board, board_path):
        arguments += ["--freeform", guid, aml]
        files.append(aml)
    key = hashlib.sha256(json.dumps(arguments).encode())
    for path in files:
        try:
            with open(path, "rb") as data:
                key.update(data.read())
        except OSError as failure:
            sys.exit("tbboot: %s: %s" % (path, failure.strerror))
    os.makedirs(cache, exist_ok=True)
    image = os.path.join(cache, "OVMF_CODE_%s.fd" % key.hexdigest()[:24])
    # Boots side by side build an image once: the others wait for it.
    with open(os.path.join(cache, ".lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if os.path.exists(image):
            return image
        partial = image + ".partial"
        result = subprocess.run([sys.executable] + command + [partial] + arguments, capture_output=True, text=True)
        if result.returncode != 0:
            sys.exit("tbboot: the firmware volume could not be built: %s" % (result.stderr or result.stdout).strip())
        os.replace(partial, image)
        prune(cache)
    return image


def prune(cache, keep=8):
    """The cache keeps the newest images only."""
    images = sorted((os.path.getmtime(os.path.join(cache, n)), n) for n in os.listdir(cache)
                    if n.startswith("OVMF_CODE_") and n.endswith(".fd"))
    for _, name in images[:-keep]:
        os.remove(os.path.join(cache, name))


def qemu_command(work, machine, description, command_port, firmware, board=None):
    """q35 with the derived machine, the board's description and the
    observer's switches (fw_cfg)."""
    switches = test_switches(work, machine)
    fw_cfg = ["-fw_cfg", "name=%s,file=%s" % (BOARD_FW_CFG, description)]
    if switches:
        fw_cfg += ["-fw_cfg", "name=%s,file=%s" % (TEST_FW_CFG, switches)]
    return harness.q35_command(work, board or {}, machine.devices, fw_cfg, command_port, firmware)


def boot_application(layout, work, command, timeout):
    """The boot to the boot application: QEMU's exit code and the report."""
    disk = harness.make_disk(work, layout.boot_application)
    report_path = os.path.join(work, "report.txt")
    for path in (report_path, os.path.join(work, "serial.log")):
        if os.path.exists(path):
            os.remove(path)
    command = command + harness.disk_devices(disk) + \
        harness.report_devices(report_path) + ["-serial", "file:" + os.path.join(work, "serial.log")]
    code = harness.run(command, work, timeout)
    return code, harness.report_lines(harness.read_file(report_path))


# ---- The verdict: QEMU's boot beside tbsim's run

def tbsim_calls(tbsim, op):
    return [c for c in tbsim["trace"] if c["op"] == op]


def compare_bus(report, tbsim, machine, faults):
    """The predicted RootPortBus, OVMF's numbering of every bridge against
    tbsim's enumeration model, and whether the prediction holds."""
    model = tbsim["enumeration"]
    predicted = [int(harness.fields(l)["predicted"]) for l in report if l.startswith("E2E ROOT_PORT_BUS")]
    faults.check(predicted == [model["predicted_root_port_bus"]],
                 "the driver's RootPortBus: QEMU %s, tbsim %s" % (predicted[0] if predicted else "none",
                                                                 model["predicted_root_port_bus"]))
    ovmf = {harness.fields(l)["bdf"].lower(): tuple(int(harness.fields(l)[k]) for k in ("primary", "secondary",
                                                                                        "subordinate"))
            for l in report if l.startswith("E2E OVMF_BRIDGE")}
    numbered = {b["bdf"]: (b["primary"], b["secondary"], b["subordinate"]) for b in model["bridges"] if b["numbered"]}
    parted = sorted(set(ovmf) | set(numbered), key=lambda bdf: (bdf not in ovmf, bdf))
    parted = [bdf for bdf in parted if ovmf.get(bdf) != numbered.get(bdf)]
    faults.check(bool(ovmf) and not parted, "the bus numbering: OVMF's equals tbsim's on %d bridges%s" % (
        len(ovmf), "".join("\n    %s: OVMF %s, tbsim %s" % (bdf, ovmf.get(bdf), numbered.get(bdf)) for bdf in parted)))
    port = "%02x:%02x.%x" % ((machine.root_bus,) + machine.root_port)
    holds = bool(predicted) and predicted[0] != 0 and ovmf.get(port, (0, 0, 0))[1] == predicted[0]
    faults.check(holds == model["prediction_holds"], "the prediction %s on QEMU (OVMF's secondary bus of %s: %s); "
                 "tbsim: %s" % ("holds" if holds else "misses", port, ovmf.get(port, (0, 0, 0))[1], model["verdict"]))
    return {"ovmf": ovmf, "numbering_equal": bool(ovmf) and not parted, "qemu_predicted": predicted[0] if predicted
            else None, "tbsim_predicted": model["predicted_root_port_bus"], "ovmf_secondary": ovmf.get(port, (0, 0, 0))[1],
            "holds": holds, "verdict": model["verdict"]}


def compare_pcds(report, tbsim, faults):
    """The PCD tokens the driver read and their values, as the observer
    answered them and as tbsim's database did."""
    qemu = [(int(harness.fields(l)["token"]), harness.value(harness.fields(l)["value"])) for l in report
            if l.startswith("E2E PCD_GET32 ")]
    model = [(c["token"], c["value"]) for c in tbsim_calls(tbsim, "PcdGet32")]
    faults.check(qemu == model, "the PCD tokens read (token, value): QEMU %s, tbsim %s" % (
        ["%d 0x%08X" % r for r in qemu], ["%d 0x%08X" % r for r in model]))


def compare_tables(report, tbsim, layout, faults):
    """The SSDTs the driver asked for and their statuses, and each table as
    installed against tbsim's patched one."""
    index_of = {s["guid"].upper(): i for i, s in enumerate(layout.ssdt_files)}
    wanted = [(index_of.get(c["guid"].upper()), c["status"]) for c in tbsim_calls(tbsim, "AddSsdtTable")]
    statuses = {int(harness.fields(l)["index"]): l.split("status=", 1)[1].strip()
                for l in report if l.startswith("E2E SSDT_STATUS")}
    asked = [(i, statuses.get(i)) for i in checks.requested_tables(report)]
    faults.check(asked == wanted, "the SSDTs asked for (index, status): QEMU %s, tbsim %s" % (asked, wanted))
    installed = real.installed_tables(report)
    for index, status in wanted:
        if status != "Success" or index is None:
            continue
        path = os.path.join(tbsim["ssdt"], layout.ssdt_files[index]["guid"].upper() + ".aml")
        expected = open(path, "rb").read() if os.path.exists(path) else b""
        table = installed.get(index, b"")
        differ = next((i for i in range(min(len(table), len(expected))) if table[i] != expected[i] and i != 9), None)
        faults.check(real.same_table(table, expected), "SSDT %d (%s) as installed equals tbsim's%s" % (
            index, layout.ssdt_files[index]["kind"], "" if real.same_table(table, expected) else
            ": lengths %d and %d, first differing byte at offset %s" % (len(table), len(expected), differ)))


def compare_command(report, tbsim, command_record, faults):
    """The exit handler's port writes and stall, as the service saw them and
    as the command ports recorded them, against tbsim's."""
    events = harness.events(report)
    qemu = [(harness.value(e["a"]), harness.value(e["b"])) for e in events
            if e["phase"] == "exit_boot_services" and e["op"] == "IoWrite8"]
    model = [(c["port"], c["value"]) for c in tbsim_calls(tbsim, "IoWrite8")]
    faults.check(qemu == model, "the exit command (port, byte): QEMU %s, tbsim %s" % (
        ["0x%X 0x%02X" % w for w in qemu], ["0x%X 0x%02X" % w for w in model]))
    faults.check(command_record == bytes(v for _, v in model), "the command ports recorded %s, tbsim wrote %s"
                 % (command_record.hex() or "nothing", bytes(v for _, v in model).hex() or "nothing"))


def compare_calls(layout, board, work, faults, linux):
    """The boot's calls, from its memory trace, against tbsim's on the board
    as the boot ran it: the observer's earlier-phase lines, and without
    Linux the boot application's second ready-to-boot signal."""
    CallTrace.check(faults, work, layout.tbsim, CallTrace.board_as_booted(board, layout.guid_xref, not linux,
                                                                         layout.pei_core_file_guid))


def judge(layout, board, machine, tbsim, code, report, work, faults, linux=False):
    """The verdict's checks; returns the bus facts (none when the driver
    never ran) and the observer's report."""
    records = real.read_records(work)
    if code is None:
        faults.check(False, "QEMU ended in time")
    elif not linux:
        faults.check(code == harness.EXIT_PASS, "QEMU's exit code %s (0x%X: the boot application left boot services)"
                     % (code, harness.EXIT_PASS))
    if not real.check_driver_ran(report, records["crumbs"], records["firmware_log"], faults):
        return {"report": report}
    real.check_before_enumeration(report, faults)
    facts = compare_bus(report, tbsim, machine, faults)
    compare_pcds(report, tbsim, faults)
    compare_tables(report, tbsim, layout, faults)
    compare_command(report, tbsim, records["command"], faults)
    compare_calls(layout, board, work, faults, linux)
    return dict(facts, report=report)


# ---- The command

def refuse(board_path, reasons):
    print("tbboot: %s cannot be booted on QEMU q35:" % board_path, file=sys.stderr)
    for reason in reasons:
        print("  " + reason, file=sys.stderr)
    return EXIT_UNMODELLABLE


def prepare(layout, board_path, work, linux=False):
    """tbsim's run and the derived machine, checked against what QEMU
    presents; exits with the command's status when the board cannot go on.
    Without Linux nothing binds the driver's tables to a device, so the root
    port's name need not be QEMU's."""
    tbsim = run_tbsim(layout, board_path, work)
    board = QemuBoard.load(board_path)
    mismatch = QemuBoard.dsdt_name_mismatch(board)
    if mismatch and not linux:
        print("note: root_port_asl_name: %s (--linux refuses such a board)" % mismatch)
    try:
        machine = QemuBoard.derive(board, dsdt_name_required=linux)
    except QemuBoard.Refused as refused:
        sys.exit(refuse(board_path, refused.reasons))
    try:
        parted = QemuConfigSpace.differences(board, machine.devices)
    except (RuntimeError, subprocess.SubprocessError) as failure:
        sys.exit(refuse(board_path, ["QEMU does not build the derived machine: %s" % failure]))
    if parted:
        sys.exit(refuse(board_path, ["QEMU presents another tree than the board's:"] + parted))
    with open(os.path.join(work, "qemu-devices.txt"), "w") as out:
        out.write(" \\\n".join(machine.devices[i] + " " + machine.devices[i + 1]
                               for i in range(0, len(machine.devices), 2)) + "\n")
    return board, machine, tbsim


def command_port(board):
    return QemuBoard.number(board.get("platform", {}).get("command_port", 0xB2))


def boot_board(layout, board_path, work, timeout, faults, linux=False, cache=None):
    """A board file's whole boot and verdict into faults; returns the bus
    facts. Exits with the command's status on a board that cannot go on."""
    os.makedirs(work, exist_ok=True)
    board, machine, tbsim = prepare(layout, board_path, work, linux)
    if board.get("hook_messages"):
        print("note: hook_messages are not given on QEMU (the observer logs its own earlier-phase lines)")
    firmware = build_firmware(layout, board, board_path, cache or default_cache())
    capture = CallTrace.Capture(work)
    command = qemu_command(work, machine, tbsim["description"], command_port(board), firmware, board) + \
        capture.arguments()
    if linux:
        import LinuxBoot
        code, report, lines = LinuxBoot.boot(layout, work, command, timeout, machine, tbsim)
        capture.finish()
        facts = judge(layout, board, machine, tbsim, code, report, work, faults, linux=True)
        LinuxBoot.judge(report, lines, machine, tbsim, layout, work, faults)
        return facts
    code, report = boot_application(layout, work, command, timeout)
    capture.finish()
    return judge(layout, board, machine, tbsim, code, report, work, faults)


def main(argv=None, layout_path=None):
    parser = argparse.ArgumentParser(prog="tbboot", description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("board", metavar="BOARD.json", help="the board file (tbsim's format)")
    parser.add_argument("--linux", action="store_true", help="boot on to Linux (the newest installed kernel with "
                        "/dev/port) and check that it takes the driver's tables on the root port QEMU's DSDT names")
    parser.add_argument("--work", metavar="DIR", help="folder for the disk, the records, the QEMU command and tbsim's outputs "
                        "(default: tbboot-<board file name> in the current folder)")
    parser.add_argument("--timeout", type=int, default=120, metavar="SECONDS", help="seconds QEMU may run (default 120)")
    parser.add_argument("--firmware-cache", metavar="DIR", help="where the built firmware images are kept "
                        "(default: %s)" % default_cache())
    parser.add_argument("--layout", default=layout_path, help=argparse.SUPPRESS)
    args = parser.parse_args(argv)
    if not args.layout or not os.path.exists(args.layout):
        parser.error("no layout of the installed files (%s)" % args.layout)
    if not os.path.isfile(args.board):
        parser.error("%s: no such board file" % args.board)
    layout = Layout(args.layout)
    work = os.path.abspath(args.work or "tbboot-" + os.path.splitext(os.path.basename(args.board))[0])
    harness.require_tools()
    faults = harness.Faults()
    boot_board(layout, args.board, work, args.timeout, faults, args.linux, args.firmware_cache)
    return faults.finish("tbboot %s" % os.path.basename(args.board), work,
                         "QEMU and tbsim agree: the same bus, tables, command and calls%s"
                         % (", and Linux took the tables" if args.linux else ""))


if __name__ == "__main__":
    sys.exit(main())
