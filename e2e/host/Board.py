"""The board of a QEMU boot, in one place: the board description the
reference table service and the stand-in read (the fw_cfg file
opt/kelvrt/board, written here from the board's dictionary), the test
switches only the test's observer reads (opt/kelvrt/test), the QEMU devices
that build the same tree, and what the driver must do on it.

A board is one dictionary:

  description  the Key=Value lines (names and rules in
               KelVrtPkg/Platform/QemuQ35/TableServiceDxe/BoardDescription.h)
  test         the test switches, Key=Value lines by the same rules
               (e2e/guest/TestSwitches.h); none: no file is given
  devices      the PCI devices of the tree (QEMU -device arguments)
  tables       the SSDT indexes (0 Thunderbolt, 1 query events, 2 runtime
               D3) the driver must ask for, in order
  command      the resource command the exit handler must send, or None
  absent       the SSDT indexes whose file the boot's firmware volume lacks
               (AddSsdtTable answers Not Found, the driver goes on)

DEFAULT is the quick boot's board; every other board is DEFAULT with
changes (board(...))."""
import copy
import os

FW_CFG_NAME = "opt/kelvrt/board"
TEST_FW_CFG_NAME = "opt/kelvrt/test"

# Bus 0 holds the host bridge at 0.0, two PCI Express root ports at 2.0 and
# 2.1 (one multifunction device), virtio-blk at 5.0 and the ICH9 functions at
# 1F. Behind the first root port sits a PCIe-to-PCI bridge with nothing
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
DEFAULT_DEVICES = [
    "-device", "pcie-root-port,id=rp1,bus=pcie.0,addr=0x2.0x0,multifunction=on,chassis=1",
    "-device", "pcie-root-port,id=rp2,bus=pcie.0,addr=0x2.0x1,chassis=2",
    "-device", "pcie-pci-bridge,id=br1,bus=rp1",
    "-device", "pcie-pci-bridge,id=tbc,bus=rp2",
]

DEFAULT = {
    "description": {
        "RootPortAslName": "RP21",
        "RootPortDevice": 2,
        "RootPortFunction": 1,
        "CommandPort": 0x200,      # free on q35; recorded by an isa-debugcon pair
        "QEventSelect": 1,
        "TbEnable": 1,
        "PortTag": 0x5A,
        "EventType": 2,            # embedded-controller queries XQ51/XQ52
        "EventPin": 0x40,
        "Rtd3Level": 0,            # the resource command goes out only without runtime D3
        "ResourceCommand": 0x5C,
        "ForcePowerGpio": 0x0101,
        "Rtd3PowerGpio": 0x0102,
        "KeepGpios": 1,
        "ThunderboltSsdt": 1,
        "QEventSsdt": 1,
        "Rtd3Ssdt": 1,
    },
    "test": {},
    "devices": DEFAULT_DEVICES,
    "tables": [0, 1],
    "command": 0x5C,
    "absent": [],
}


def board(description=None, **changes):
    """DEFAULT with the description keys and the other fields changed."""
    result = copy.deepcopy(DEFAULT)
    result["description"].update(description or {})
    result.update(copy.deepcopy(changes))
    return result


def key_value_text(keys):
    """Key=Value lines as the guest reads them: one line a key."""
    lines = ["# written by e2e/host/Board.py"]
    for key, value in keys.items():
        lines.append("%s=%s" % (key, value if isinstance(value, str) else "0x%X" % value))
    return "\n".join(lines) + "\n"


def description_text(board_):
    return key_value_text(board_["description"])


def fw_cfg_arguments(work, board_):
    """Writes work/board.txt, and work/test.txt when the board has test
    switches, and gives the QEMU arguments that hand them over."""
    files = [(FW_CFG_NAME, "board.txt", board_["description"])]
    test = os.path.join(work, "test.txt")
    if board_.get("test"):
        files.append((TEST_FW_CFG_NAME, "test.txt", board_["test"]))
    elif os.path.exists(test):
        os.remove(test)
    arguments = []
    for name, file_name, keys in files:
        path = os.path.join(work, file_name)
        with open(path, "w") as out:
            out.write(key_value_text(keys))
        arguments += ["-fw_cfg", "name=%s,file=%s" % (name, path)]
    return arguments


def root_port(board_):
    """The Thunderbolt root port as "00:DD.F"."""
    d = board_["description"]
    return "00:%02x.%x" % (d["RootPortDevice"], d["RootPortFunction"])


def command_port(board_):
    return board_["description"]["CommandPort"]


# q35's PCI Express window as OVMF programs it (PCIEXBAR).
PCIE_WINDOW = 0xB0000000

# The other boards the tests boot.
BOARDS = {
    "quick": DEFAULT,
    # Another q35 board, described only here: the Thunderbolt root port at
    # 4.3, ahead of it the root port at 4.0 with a one-port x3130 switch
    # behind it (the switch spans three buses, as the prediction counts, so
    # the Thunderbolt root port gets bus 4 from OVMF and the driver alike),
    # another command port and another command byte.
    "second": board(
        {"RootPortAslName": "TBP3", "RootPortDevice": 4, "RootPortFunction": 3, "CommandPort": 0x230,
         "PortTag": 0x33, "ResourceCommand": 0x6A},
        devices=[
            "-device", "pcie-root-port,id=swrp,bus=pcie.0,addr=0x4.0x0,multifunction=on,chassis=1,slot=0",
            "-device", "x3130-upstream,id=swup,bus=swrp,addr=0x0.0x0",
            "-device", "xio3130-downstream,id=swdn,bus=swup,addr=0x0.0x0,chassis=3,slot=0",
            "-device", "pcie-root-port,id=tbrp,bus=pcie.0,addr=0x4.0x3,chassis=2,slot=0",
            "-device", "pcie-pci-bridge,id=tbc,bus=tbrp,addr=0x0.0x0",
        ],
        command=0x6A),
    # The quick boot's board on a volume without the query-event SSDT file.
    "missing-qevent": board(absent=[1]),
    # The Linux boots: QEMU's DSDT names the root port at 2.1 S11_, so the
    # driver's tables attach to the device Linux binds to 0000:00:02.1.
    "command": board({"RootPortAslName": "S11_"}),
    "rtd3": board({"RootPortAslName": "S11_", "Rtd3Level": 2}, tables=[0, 1, 2], command=None),
    # The quick boot's board with a second "$A07" window: the driver reads
    # PCD tokens 1297 and 1296, which OVMF's PCD database does not have
    # (PCD_ABSENT), so it reads neither and keeps the service's names.
    "multi-bridge": board({"SecondRootBridgeBus": 0x80}),
}

# The PCD tokens the driver reads that OVMF's PCD database lacks: its build
# numbers a few dozen dynamic PCDs.
PCD_ABSENT = [1296, 1297]


def multi_bridge_entries(description):
    """The "$A07" entries the reference service builds from the description."""
    second = description.get("SecondRootBridgeBus", 0)
    if not second:
        return [{"tag": 0, "bus_base": 0, "bus_limit": "0xFF"}]
    return [{"tag": 0, "bus_base": 0, "bus_limit": "0x%X" % (second - 1)},
            {"tag": 0, "bus_base": "0x%X" % second, "bus_limit": "0xFF"}]


def tbsim_tables(board_):
    """The board's tables in tbsim's board-file fields: the same values the
    reference service builds from the description."""
    d = board_["description"]
    return {
        "platform": {"pcie_mmio_base": "0x%08X" % PCIE_WINDOW, "command_port": "0x%X" % d["CommandPort"],
                     "qevent_select": d["QEventSelect"]},
        "thunderbolt": {
            "tb_enable": d["TbEnable"], "port_tag": "0x%X" % d["PortTag"],
            "root_port_device": d["RootPortDevice"], "root_port_function": d["RootPortFunction"],
            "force_power_gpio": "0x%X" % d["ForcePowerGpio"], "event_type": d["EventType"],
            "event_pin": "0x%X" % d["EventPin"], "rtd3_level": d["Rtd3Level"],
            "rtd3_power_gpio": "0x%X" % d["Rtd3PowerGpio"], "resource_command": "0x%X" % d["ResourceCommand"],
            "multi_bridge_index": d.get("MultiBridgeIndex", 0),
        },
        "multi_bridge": multi_bridge_entries(d),
        "pcd_absent": PCD_ABSENT,
        "aux": {"keep_gpios": d["KeepGpios"]},
        "root_port_asl_name": d["RootPortAslName"],
    }
