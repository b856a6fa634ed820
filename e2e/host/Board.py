"""The board of a QEMU boot is a tbsim board file (e2e/boards/NAME.json, read
by tbsim's own loader like any other). tbsim writes from it the reference
table service's board description (tbsim --service-description, handed to
the guest as fw_cfg file opt/kelvrt/board) and the trace of what the driver
does on it; what the boot must do is read from that trace, not written a
second time (the board files' events put the PCI bus driver's numbering
between the entry and ready-to-boot, as OVMF runs them, so that the exit
handler finds the controller as it does on QEMU):

  tables   the SSDT indexes (0 Thunderbolt, 1 query events, 2 runtime D3)
           the driver asks AddSsdtTable for, in order
  absent   those of them the board's flash lacks (AddSsdtTable answers Not
           Found: a board file says so with a null ssdt entry, the boot's
           firmware volume by leaving the file out)
  command  the resource command the exit handler sends, or None

Beside the board file, and not part of it: the QEMU devices that build its
tree (derived by QemuBoard.py) and the test switches only the test's observer reads
(fw_cfg opt/kelvrt/test; e2e/guest/TestSwitches.h).

A loaded board is a dictionary: name, file, data (the board file's JSON),
devices, test, description (the path of the description tbsim wrote), trace
(tbsim's events), tables, absent, command."""
import json
import os
import re
import subprocess

import QemuBoard

FW_CFG_NAME = "opt/kelvrt/board"
TEST_FW_CFG_NAME = "opt/kelvrt/test"

HERE = os.path.dirname(os.path.abspath(__file__))
BOARDS_DIR = os.path.normpath(os.path.join(HERE, "..", "boards"))
PACKAGE_DEC = os.path.normpath(os.path.join(HERE, "..", "..", "KelVrtPkg", "KelVrtPkg.dec"))

# The SSDT files by index, as the boots number them.
SSDT_NAMES = ["THUNDERBOLT_ACPI_DEVICE_GUID", "THUNDERBOLTQEVENT_ACPI_DEVICE_GUID", "THUNDERBOLTRTD3_ACPI_DEVICE_GUID"]

# The quick boot's tree: two PCI Express root ports at 2.0 and 2.1 (one
# multifunction device); behind the first a PCIe-to-PCI bridge with nothing
# behind it, behind the second (the Thunderbolt root port, at a non-zero
# function) another PCIe-to-PCI bridge: "the controller".
#
# OVMF numbers buses depth-first: 2.0 gets secondary 1, its bridge 2, so 2.0
# spans 1-2; 2.1 gets secondary 3 and its bridge 4. The driver's prediction
# scans bus 0 in device/function order and meets 2.0 first: a bridge answers
# behind it and nothing bridge-like behind that one, so 2.0 takes two buses
# (1 and 2) and the root port at 2.1 gets 0 + 1 + 2 = 3, OVMF's value. The
# pcie-root-port and pcie-pci-bridge devices reserve no extra bus numbers
# for hot-plug under OVMF, which keeps both counts equal.
# The QEMU devices that build it come from the board file's tree
# (QemuBoard.qemu_devices), as for every board tbboot boots.

# The boards the tests boot: every board file of e2e/boards.
BOARDS = sorted(name[:-len(".json")] for name in os.listdir(BOARDS_DIR) if name.endswith(".json"))

# q35's PCI Express window as OVMF programs it (PCIEXBAR); the boards'
# platform.pcie_mmio_base, which the reference service checks against it.
PCIE_WINDOW = 0xB0000000


def board_file(name):
    return os.path.join(BOARDS_DIR, name + ".json")


def read_board_file(name):
    with open(board_file(name), encoding="utf-8") as source:
        return json.load(source)


def number(value):
    """A board file's number: a JSON integer or a "0x..." string."""
    return int(value, 16) if isinstance(value, str) else value


def field(board_, path, default=0):
    """A field of the board file by its dotted path ("thunderbolt.event_pin"),
    or the board file's default when the file leaves it out."""
    value = board_["data"]
    for part in path.split("."):
        if not isinstance(value, dict) or part not in value:
            return default
        value = value[part]
    return number(value)


def ssdt_guids():
    """Registry-form GUID -> SSDT index, from the package's DEC."""
    with open(PACKAGE_DEC, encoding="utf-8") as dec:
        text = dec.read()
    guids = {}
    for index, name in enumerate(SSDT_NAMES):
        m = re.search(r"^\s*%s\s*=\s*\{\s*0x(\w+),\s*0x(\w+),\s*0x(\w+),\s*\{([^}]*)\}" % name, text, re.M)
        rest = [int(b, 16) for b in m.group(4).split(",")]
        guid = "%08X-%04X-%04X-%02X%02X-%s" % (int(m.group(1), 16), int(m.group(2), 16), int(m.group(3), 16),
                                               rest[0], rest[1], "".join("%02X" % b for b in rest[2:]))
        guids[guid] = index
    return guids


def exit_writes(trace):
    """(port, value) of every IoWrite8 the exit-boot-services handler made."""
    writes, inside = [], False
    for event in trace:
        if event["op"] == "Notify":
            inside = event["function"] == "KelVrtThunderboltExitBootServices"
        elif inside and event["op"] == "IoWrite8":
            writes.append((event["port"], event["value"]))
    return writes


def expectations(data, trace):
    """What the boot must do, from tbsim's trace of the board: the tables
    asked for, those the flash lacks, the resource command."""
    guids = ssdt_guids()
    added = [(guids[e["guid"]], e["status"]) for e in trace if e["op"] == "AddSsdtTable"]
    port = number(data.get("platform", {}).get("command_port", 0xB2))
    writes = exit_writes(trace)
    if not writes:
        command = None
    elif len(writes) == 2 and writes[0] == (port + 1, 0x21) and writes[1][0] == port:
        command = writes[1][1]
    else:
        raise ValueError("tbsim's exit handler wrote %s, not the command pair the boots check" % writes)
    return {"tables": [index for index, _ in added],
            "absent": [index for index, status in added if status == "Not Found"],
            "command": command}


def run_tbsim(tbsim, path, work):
    """tbsim on the board file: its description and its trace in work."""
    description = os.path.join(work, "board.txt")
    trace_path = os.path.join(work, "tbsim-trace.jsonl")
    result = subprocess.run([tbsim, path, "--quiet", "--service-description", description, "--trace", trace_path],
                            capture_output=True, text=True)
    if result.returncode != 0:
        raise ValueError("tbsim refused the board: " + result.stderr.strip())
    with open(trace_path, encoding="utf-8") as lines:
        trace = [json.loads(line) for line in lines]
    return description, trace


def loaded_after_enumeration(data):
    """The board as a boot sees it that loads the driver after PCI
    enumeration (the stand-in): the bus driver's numbering before the entry."""
    data = dict(data)
    data["events"] = [e for e in data.get("events", ["ready_to_boot", "exit_boot_services"]) if e != "enumerate_buses"]
    data["enumerate_buses_before_entry"] = True
    return data


def load(name, tbsim, work, test=None, data=None, devices=None, after_enumeration=False):
    """The board NAME (e2e/boards/NAME.json), or the board file data with the
    QEMU devices given, run through tbsim in work; test: the test switches
    (none: no file); after_enumeration: the boot loads the driver after PCI
    enumeration, and tbsim's run does so too (work/board.json)."""
    os.makedirs(work, exist_ok=True)
    if data is None and not after_enumeration:
        path = board_file(name)
        with open(path, encoding="utf-8") as source:
            data = json.load(source)
    else:
        data = data if data is not None else read_board_file(name)
        data = loaded_after_enumeration(data) if after_enumeration else data
        path = os.path.join(work, "board.json")
        with open(path, "w") as out:
            json.dump(data, out, indent=1)
    description, trace = run_tbsim(tbsim, path, work)
    board_ = {"name": name, "file": path, "data": data, "devices": devices if devices is not None else QemuBoard.qemu_devices(data),
              "test": test or {}, "description": description, "trace": trace}
    board_.update(expectations(data, trace))
    return board_


def key_value_text(keys):
    """Key=Value lines as the guest reads them: one line a key."""
    lines = ["# written by e2e/host/Board.py"]
    for key, value in keys.items():
        lines.append("%s=%s" % (key, value if isinstance(value, str) else "0x%X" % value))
    return "\n".join(lines) + "\n"


def fw_cfg_arguments(work, board_):
    """The QEMU arguments that hand the description over, with work/test.txt
    when the board has test switches."""
    arguments = ["-fw_cfg", "name=%s,file=%s" % (FW_CFG_NAME, board_["description"])]
    test = os.path.join(work, "test.txt")
    if board_.get("test"):
        with open(test, "w") as out:
            out.write(key_value_text(board_["test"]))
        arguments += ["-fw_cfg", "name=%s,file=%s" % (TEST_FW_CFG_NAME, test)]
    elif os.path.exists(test):
        os.remove(test)
    return arguments


def root_port(board_):
    """The Thunderbolt root port as "00:DD.F"."""
    return "00:%02x.%x" % (field(board_, "thunderbolt.root_port_device"), field(board_, "thunderbolt.root_port_function"))


def command_port(board_):
    return field(board_, "platform.command_port", 0xB2)
