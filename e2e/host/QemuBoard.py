"""The QEMU q35 machine a tbsim board file describes: each device of the
board's `pci` tree as the QEMU 7.2 device model that presents the same
identity in that slot, with the bus numbers a hot-plug port keeps
(bus-reserve), multifunction devices and chassis/slot numbers; or, for a
board QEMU cannot build, every device that cannot be booted and why.

Identities are the registers 0x00 (vendor, device) and 0x08 (class,
revision) QEMU presents; virtio-net-pci answers as a modern device in a
PCI Express slot (behind a root port or a downstream port) and as a
transitional one elsewhere. Bus 0 holds q35's own functions (FIXED_BUS0),
which the board must list as QEMU has them, and the boot disk at 5.0.

Routing: tbsim gives an access to the first listed of the bridges whose
windows hold its bus; QEMU gives it to the sibling created last (a bus keeps
its child buses newest first). Siblings are created in reverse list order,
so that both choose the same bridge."""
import json

# Identity (id, class with revision) -> QEMU device model, and whether it
# routes as a bridge.
PCIE_SLOT, CONVENTIONAL = "PCI Express slot", "conventional PCI slot"
MODELS = {
    (0x000C1B36, 0x06040000): "pcie-root-port",
    (0x8232104C, 0x06040002): "x3130-upstream",
    (0x8233104C, 0x06040001): "xio3130-downstream",
    (0x000E1B36, 0x06040000): "pcie-pci-bridge",
    (0x00011B36, 0x06040000): "pci-bridge",
    (0x10D38086, 0x02000000): "e1000e",
    (0x100E8086, 0x02000003): "e1000",
    (0x10411AF4, 0x02000001): "virtio-net-pci",
    (0x10001AF4, 0x02000000): "virtio-net-pci",
}
# The identity of a model where it differs by the kind of slot.
VIRTIO_NET = {PCIE_SLOT: (0x10411AF4, 0x02000001), CONVENTIONAL: (0x10001AF4, 0x02000000)}
BRIDGES = {"pcie-root-port", "x3130-upstream", "xio3130-downstream", "pcie-pci-bridge", "pci-bridge"}
PCIE_PORTS = {"pcie-root-port", "xio3130-downstream"}  # one slot (device 0) behind them
RESERVING = {"pcie-root-port", "pci-bridge"}  # the models with a bus-reserve property

# What a model may sit on: "root" is q35's bus 0 (pcie.0).
PARENTS = {
    "pcie-root-port": {"root"},
    "x3130-upstream": {"pcie-root-port", "xio3130-downstream"},
    "xio3130-downstream": {"x3130-upstream"},
    "pcie-pci-bridge": {"root", "pcie-root-port", "xio3130-downstream"},
}

# q35's own functions on bus 0, and the boot disk the boot adds at 5.0.
FIXED_BUS0 = [
    (0x00, 0, 0x29C08086, 0x06000000, "the host bridge"),
    (0x05, 0, 0x10011AF4, 0x01000000, "virtio-blk-pci, the boot disk"),
    (0x1F, 0, 0x29188086, 0x06010002, "the ICH9 LPC bridge"),
    (0x1F, 2, 0x29228086, 0x01060102, "the ICH9 SATA controller"),
    (0x1F, 3, 0x29308086, 0x0C050002, "the ICH9 SMBus controller"),
]
FIXED_SLOTS = {dev for dev, _, _, _, _ in FIXED_BUS0}
PCIE_WINDOW = 0xB0000000  # PCIEXBAR as OVMF programs it
# What OVMF does after the driver's entry, as a board's events.
OVMF_EVENTS = ["enumerate_buses", "ready_to_boot", "exit_boot_services"]
# The PCD tokens the driver reads, which OVMF's PCD database does not have.
OVMF_ABSENT_PCDS = (1296, 1297)


class Refused(Exception):
    """The board cannot be booted on QEMU: reasons, each naming a place."""

    def __init__(self, reasons):
        super().__init__("\n".join(reasons))
        self.reasons = reasons


class Machine:
    """devices: QEMU -device arguments; the board's root port (d, f) and the
    name QEMU's DSDT gives it."""

    def __init__(self, devices, root_port, asl_name):
        self.devices, self.root_port, self.asl_name = devices, root_port, asl_name


def number(value):
    """A board file's number: a JSON integer or a "0x..." string."""
    if isinstance(value, bool):
        raise ValueError(value)
    if isinstance(value, int):
        return value
    if isinstance(value, str) and value.lower().startswith("0x"):
        return int(value, 16)
    raise ValueError(value)


def key_number(key):
    """An object key of a board file: decimal or "0x..."."""
    return int(key, 16) if key.lower().startswith("0x") else int(key)


# The clock of tbsim's boards that give none (December 22 10:30, stored
# BCD), as QEMU's -rtc base: a board's rtc sets both.
RTC_DEFAULT = {"month": 0x12, "day": 0x22, "hour": 0x10, "minute": 0x30}


def rtc_base(data):
    """QEMU's -rtc base for the board's clock, so that the driver's clock
    reads are the board's."""
    rtc = {**RTC_DEFAULT, **{k: number(v) for k, v in data.get("rtc", {}).items()}}
    digits = {k: "%02X" % v for k, v in rtc.items()}
    return "2026-%(month)s-%(day)sT%(hour)s:%(minute)s:00" % digits


def dsdt_name(dev, fn):
    """What QEMU's DSDT names a function of bus 0: "S", two upper-case hex
    digits of its devfn, "_"."""
    return "S%02X_" % (dev << 3 | fn)


def slot_kind(parent):
    return PCIE_SLOT if parent in PCIE_PORTS else CONVENTIONAL


def where(path, dev, fn, ident):
    return "%s %02x.%x (id 0x%08X)" % (path, dev, fn, ident)


def identify(device, parent):
    """The model of a board device on a parent ("root" or a model), or why
    there is none."""
    key = (number(device["id"]), number(device["class"]))
    model = MODELS.get(key)
    if model is None:
        return None, "no QEMU 7.2 device model presents id 0x%08X class 0x%08X" % key
    if model == "virtio-net-pci" and key != VIRTIO_NET[slot_kind(parent)]:
        kind = slot_kind(parent)
        return None, "in a %s QEMU presents virtio-net-pci as id 0x%08X class 0x%08X" % ((kind,) + VIRTIO_NET[kind])
    allowed = PARENTS.get(model)
    if allowed is not None and parent not in allowed:
        return None, "QEMU plugs %s only into %s" % (model, ", ".join(
            "q35's bus 0" if p == "root" else "a " + p for p in sorted(allowed)))
    return model, None


class Derivation:
    def __init__(self):
        self.reasons, self.devices, self.ids, self.chassis = [], [], 0, 0

    def refuse(self, place, why):
        self.reasons.append("%s: %s" % (place, why))

    def bus(self, devices, parent, parent_id, path):
        """Checks a bus's devices, then creates them in reverse list order."""
        by_slot = {}
        for index, d in enumerate(devices):
            by_slot.setdefault(number(d["dev"]), []).append((index, d))
        made = []
        for index, d in enumerate(devices):
            dev, fn = number(d["dev"]), number(d["fn"])
            place = where("%s[%d]" % (path, index), dev, fn, number(d["id"]))
            if parent in PCIE_PORTS and dev != 0:
                self.refuse(place, "behind a %s QEMU has only device 0" % parent)
                continue
            functions = [number(s["fn"]) for _, s in by_slot[dev]]
            if functions.count(fn) > 1:
                self.refuse(place, "function %02x.%x is listed twice" % (dev, fn))
                continue
            if 0 not in functions:
                self.refuse(place, "device %02x has no function 0, so no firmware finds its other functions" % dev)
                continue
            if parent == "root":
                fixed = [f for f in FIXED_BUS0 if f[:2] == (dev, fn)]
                if fixed:
                    _, _, ident, cls, what = fixed[0]
                    if (number(d["id"]), number(d["class"])) != (ident, cls):
                        self.refuse(place, "q35 has %s here: id 0x%08X class 0x%08X" % (what, ident, cls))
                    continue
                if dev in FIXED_SLOTS:
                    self.refuse(place, "device %02x of bus 0 is q35's own" % dev)
                    continue
            model, why = identify(d, parent)
            if model is None:
                self.refuse(place, why)
                continue
            if any(number(r) != 0 for r in d.get("bus", [])):
                self.refuse(place, "its bus registers are pre-set; QEMU's bridges start at [0, 0, 0]")
            if d.get("regs"):
                self.refuse(place, "QEMU's device model sets its own registers, so `regs` cannot be given")
            if d.get("behind") and model not in BRIDGES:
                self.refuse(place, "%s is no bridge and has nothing behind it" % model)
            if "bus_reserve" in d and model not in RESERVING:
                self.refuse(place, "QEMU's %s keeps no buses for hot-plug (bus-reserve)" % model)
            made.append((index, d, model, dev, fn, len(by_slot[dev]) > 1))
        if parent == "root":
            listed = {(number(d["dev"]), number(d["fn"])) for d in devices}
            for dev, fn, ident, cls, what in FIXED_BUS0:
                if (dev, fn) not in listed:
                    self.refuse("pci.0 %02x.%x" % (dev, fn), "q35 has %s here (id 0x%08X class 0x%08X), which the "
                                "board must list" % (what, ident, cls))
        for index, d, model, dev, fn, multifunction in reversed(made):
            self.create(d, model, dev, fn, multifunction, parent_id, "%s[%d]" % (path, index))

    def create(self, d, model, dev, fn, multifunction, parent_id, path):
        self.ids += 1
        ident = "d%d" % self.ids
        opts = [model, "id=" + ident, "bus=" + parent_id, "addr=0x%x.0x%x" % (dev, fn)]
        if multifunction and fn == 0:
            opts.append("multifunction=on")
        if model in PCIE_PORTS:
            self.chassis += 1
            opts += ["chassis=%d" % self.chassis, "slot=0"]
        elif model == "pci-bridge":
            self.chassis += 1
            opts.append("chassis_nr=%d" % self.chassis)
        if self.chassis > 255:
            self.refuse(path, "more than 255 ports and bridges: QEMU's chassis numbers are 8 bits")
        if "bus_reserve" in d:
            opts.append("bus-reserve=%d" % number(d["bus_reserve"]))
        self.devices += ["-device", ",".join(opts)]
        if model in BRIDGES:
            self.bus(d.get("behind", []), model, ident, path + ".behind")


def derive_tree(board):
    """The Derivation of the board's pci tree alone: its devices and the
    reasons it cannot be built."""
    derivation = Derivation()
    pci = board.get("pci", {})
    root = []
    for key, devices in pci.items():
        if key_number(key) == 0:
            root = devices
        else:
            derivation.refuse("pci.%s" % key, "QEMU's q35 has one root bus, bus 0 (another root bus needs a "
                              "host bridge QEMU does not add here)")
    derivation.bus(root, "root", "pcie.0", "pci.0")
    return derivation


def qemu_devices(board):
    """The -device arguments that build the board's pci tree (the boots
    that stand in for the rest of the board in their own ways use this)."""
    derivation = derive_tree(board)
    if derivation.reasons:
        raise Refused(derivation.reasons)
    return derivation.devices


def dsdt_name_mismatch(board):
    """Why the board's root_port_asl_name is not the name QEMU's DSDT gives
    its root port, or None."""
    tb = board.get("thunderbolt") or {}
    port = (number(tb.get("root_port_device", 0)), number(tb.get("root_port_function", 0)))
    given = board.get("root_port_asl_name", "GPP0")
    if given == dsdt_name(*port):
        return None
    return "QEMU's DSDT names the root port at 0:%02x.%x %s, the board says %s" % (port + (dsdt_name(*port), given))


def derive(board, dsdt_name_required=True):
    """The Machine of a board file's dictionary (tbsim has read it: the
    fields are well-formed), or Refused with every reason. The root port's
    name must be QEMU's where an operating system binds the driver's tables
    to it (dsdt_name_required)."""
    derivation = derive_tree(board)
    port = (number((board.get("thunderbolt") or {}).get("root_port_device", 0)),
            number((board.get("thunderbolt") or {}).get("root_port_function", 0)))
    name = dsdt_name(*port)
    mismatch = dsdt_name_mismatch(board)
    if mismatch and dsdt_name_required:
        derivation.refuse("root_port_asl_name", mismatch)
    base = number(board.get("platform", {}).get("pcie_mmio_base", 0xE0000000))
    if base != PCIE_WINDOW:
        derivation.refuse("platform.pcie_mmio_base", "q35 under OVMF has its PCI Express window at 0x%08X, "
                          "the board says 0x%08X" % (PCIE_WINDOW, base))
    for field, why in (("faults", "QEMU's firmware fails no call on demand"),
                       ("cmos", "the boot starts with an empty extended bank")):
        if board.get(field):
            derivation.refuse(field, why)
    absent = {number(t) for t in board.get("pcd_absent", [])}
    missing = [t for t in OVMF_ABSENT_PCDS if t not in absent]
    if missing:
        derivation.refuse("pcd_absent", "OVMF's PCD database lacks the driver's tokens %s: list them in pcd_absent"
                          % ", ".join(str(t) for t in missing))
    events = board.get("events", ["ready_to_boot", "exit_boot_services"])
    if events != OVMF_EVENTS or board.get("enumerate_buses_before_entry"):
        derivation.refuse("events", "OVMF's PCI bus driver numbers the buses after the driver's entry, then its boot "
                          "manager signals ready-to-boot and the booted program leaves boot services: the board "
                          "says so with \"events\": %s" % json.dumps(OVMF_EVENTS))
    if not all(board.get("protocols", {}).values()):
        derivation.refuse("protocols", "OVMF installs every protocol the driver locates")
    if derivation.reasons:
        raise Refused(derivation.reasons)
    return Machine(derivation.devices, port, name)


def load(path):
    with open(path, encoding="utf-8") as text:
        return json.load(text)
