"""Configuration space as QEMU presents it, read before any firmware runs:
QEMU started stopped (-S) with a machine's devices, its monitor's port
commands driving the 0xCF8/0xCFC mechanism. The bridges are numbered as a
firmware would, and every function on every bus is read, so that a board's
tree can be set against the one QEMU really builds from its derivation."""
import subprocess

import QemuBoard

CONFIG_ADDRESS, CONFIG_DATA = 0xCF8, 0xCFC
DISK = ["-drive", "if=none,id=disk,format=raw,file=/dev/null,readonly=on", "-device",
        "virtio-blk-pci,drive=disk,bus=pcie.0,addr=0x5"]


def address(bus, dev, fn, register):
    return 0x80000000 | bus << 16 | dev << 11 | fn << 8 | register


def session(devices, writes=(), reads=(), timeout=60):
    """Writes (bus, dev, fn, register, dword) in order, then reads (bus,
    dev, fn, register) dwords: their values, in order."""
    commands = []
    for bus, dev, fn, register, value in writes:
        commands += ["o /w 0x%X 0x%X" % (CONFIG_ADDRESS, address(bus, dev, fn, register)),
                     "o /w 0x%X 0x%X" % (CONFIG_DATA, value)]
    for bus, dev, fn, register in reads:
        commands += ["o /w 0x%X 0x%X" % (CONFIG_ADDRESS, address(bus, dev, fn, register)), "i /w 0x%X" % CONFIG_DATA]
    result = subprocess.run(["qemu-system-x86_64", "-machine", "q35,accel=tcg", "-nodefaults", "-display", "none",
                             "-S", "-monitor", "stdio", *DISK, *devices],
                            input="\n".join(commands + ["quit"]) + "\n", capture_output=True, text=True,
                            timeout=timeout)
    values = [int(line.split("=")[1], 16) for line in result.stdout.replace("\r", "\n").splitlines()
              if line.lstrip().startswith("portl[")]
    if len(values) != len(reads):
        raise RuntimeError("QEMU answered %d of %d reads (status %d): %s"
                           % (len(values), len(reads), result.returncode, result.stderr.strip()))
    return values


def numbering(root, others=()):
    """Bus registers for every bridge of a board's bus-0 list, then of each
    other root bus's (an expander's: QEMU routes its bus number itself),
    depth first in list order, each bridge's window holding its subtree
    alone: [(bus, dev, fn, secondary, subordinate)] and the board's
    functions by bus."""
    bridges, listed, next_bus = [], {0: {}}, [1]

    def walk(devices, bus):
        for d in devices:
            dev, fn = QemuBoard.number(d["dev"]), QemuBoard.number(d["fn"])
            listed[bus][(dev, fn)] = (QemuBoard.number(d["id"]), QemuBoard.number(d["class"]))
            if QemuBoard.number(d["class"]) >> 16 == 0x0604:
                # A parent's registers are written before its children's,
                # which only its window reaches.
                secondary = next_bus[0]
                next_bus[0] += 1
                listed[secondary] = {}
                at = len(bridges)
                bridges.append(None)
                walk(d.get("behind", []), secondary)
                bridges[at] = (bus, dev, fn, secondary, next_bus[0] - 1)

    walk(root, 0)
    for bus, devices in sorted(others):
        listed[bus] = {}
        next_bus[0] = bus + 1
        walk(devices, bus)
    return bridges, listed


def differences(board, devices):
    """Where the functions QEMU presents for the devices differ from the
    board's: a list of "bus B dd.f: ..." lines (empty: the same tree)."""
    root = next((v for k, v in board.get("pci", {}).items() if QemuBoard.key_number(k) == 0), [])
    others = [(QemuBoard.key_number(k), v) for k, v in board.get("pci", {}).items() if QemuBoard.key_number(k) != 0]
    bridges, listed = numbering(root, others)
    writes = [(bus, dev, fn, 0x18, bus | secondary << 8 | subordinate << 16)
              for bus, dev, fn, secondary, subordinate in bridges]
    # Register 0 of every function of every bus (what answers), register 8
    # of the board's own.
    slots = [(bus, dev, fn) for bus in sorted(listed) for dev in range(32) for fn in range(8)]
    mine = [(bus, dev, fn) for bus in sorted(listed) for dev, fn in sorted(listed[bus])]
    values = session(devices, writes, [(b, d, f, 0) for b, d, f in slots] + [(b, d, f, 8) for b, d, f in mine])
    classes = dict(zip(mine, values[len(slots):]))
    found = []
    for (bus, dev, fn), ident in zip(slots, values):
        wanted = listed[bus].get((dev, fn))
        if ident == 0xFFFFFFFF:
            presented = None
        else:
            presented = (ident, classes[(bus, dev, fn)]) if wanted else (ident, None)
        if presented != wanted:
            found.append("bus %d %02x.%x: the board has %s, QEMU presents %s" % (
                bus, dev, fn, "id 0x%08X class 0x%08X" % wanted if wanted else "nothing",
                ("id 0x%08X" % presented[0] + (" class 0x%08X" % presented[1] if presented[1] is not None else ""))
                if presented else "nothing"))
    return found
