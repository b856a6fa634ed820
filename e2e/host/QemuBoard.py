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
so that both choose the same bridge.

A root bus other than 0 is a pxb-pcie (QEMU's PCI Express expander
bridge) on bus 0 with that bus_nr: the board lists the expander's own
host-bridge function on bus 0 (id 0x000B1B36, class 0x06000000) in any free
slot, and its root bus as a `pci` key of its own; the n-th expander listed
on bus 0 hosts the n-th such root bus by number. OVMF takes the expander's
bus as a root bridge of its own (the bus range up to the next root bus is
its).

QEMU's DSDT names bus 0's root bridge PCI0 and each function of bus 0 S +
the two upper-case hex digits of its devfn + _; an expander's root bridge
PC + the two upper-case hex digits of its bus number (PC80 for bus 0x80),
with no devices beneath it: the root port behind an expander has no ACPI
device of QEMU's, and a boot that binds tables to it declares one by the
same rule (S09_ for 80:01.1; tbboot --linux does so in its platform-scope
table)."""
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
    (0x000B1B36, 0x06000000): "pxb-pcie",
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
    "pxb-pcie": {"q35"},
}
EXPANDER = "pxb-pcie"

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
# The PCD tokens the driver reads (the root port's and the root bridge's
# names, read on a board of several root bridges), which OVMF's PCD
# database does not have: the test's observer answers them from the board
# file (its `pcd` values; a token not listed in pcd_absent reads 0, as in
# tbsim), through fw_cfg opt/kelvrt/test.
PCD_GPPX_NAME, PCD_PCI0_NAME = 1296, 1297
DRIVER_PCDS = (PCD_GPPX_NAME, PCD_PCI0_NAME)


class Refused(Exception):
    """The board cannot be booted on QEMU: reasons, each naming a place."""

    def __init__(self, reasons):
        super().__init__("\n".join(reasons))
        self.reasons = reasons


class Machine:
    """devices: QEMU -device arguments; the board's root port (d, f) on
    root_bus, the names QEMU's DSDT gives it and its root bridge (asl_name,
    bridge_name), and the names the driver's tables give them (table_port,
    table_bridge); pcd: the driver's PCD tokens the observer answers."""

    def __init__(self, devices, root_port, asl_name, root_bus=0, bridge_name="PCI0", table_port=None,
                 table_bridge="PCI0", pcd=None):
        self.devices, self.root_port, self.asl_name = devices, root_port, asl_name
        self.root_bus, self.bridge_name = root_bus, bridge_name
        self.table_port, self.table_bridge = table_port or asl_name, table_bridge
        self.pcd = pcd or {}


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


def root_bridge_name(bus):
    """What QEMU's DSDT names the root bridge of a root bus: PCI0 for bus 0,
    PC + two upper-case hex digits of the bus for an expander's."""
    return "PCI0" if bus == 0 else "PC%02X" % bus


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
    if model == EXPANDER:
        if parent != "q35":
            return None, "QEMU plugs pxb-pcie only into q35's bus 0"
        return model, None
    if parent == "q35":
        parent = "root"
    if allowed is not None and parent not in allowed:
        return None, "QEMU plugs %s only into %s" % (model, ", ".join(
            "a root bus (q35's bus 0 or a pxb-pcie's)" if p == "root" else "a " + p for p in sorted(allowed)))
    return model, None


class Derivation:
    def __init__(self, roots=()):
        self.reasons, self.devices, self.ids, self.chassis = [], [], 0, 0
        # The root buses other than 0 ((bus, key, devices), by bus number),
        # each hosted by an expander on bus 0.
        self.roots, self.hosted = list(roots), {}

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
            if parent == "q35":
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
            if parent == "root" and model not in BRIDGES:
                self.refuse(place, "QEMU plugs only bridges into a pxb-pcie's root bus")
            if d.get("behind") and model not in BRIDGES:
                self.refuse(place, "%s is no bridge and has nothing behind it" % model)
            if "bus_reserve" in d and model not in RESERVING:
                self.refuse(place, "QEMU's %s keeps no buses for hot-plug (bus-reserve)" % model)
            made.append((index, d, model, dev, fn, len(by_slot[dev]) > 1))
        if parent == "q35":
            listed = {(number(d["dev"]), number(d["fn"])) for d in devices}
            for dev, fn, ident, cls, what in FIXED_BUS0:
                if (dev, fn) not in listed:
                    self.refuse("pci.0 %02x.%x" % (dev, fn), "q35 has %s here (id 0x%08X class 0x%08X), which the "
                                "board must list" % (what, ident, cls))
            self.host_roots([m for m in made if m[2] == EXPANDER], path)
        for index, d, model, dev, fn, multifunction in reversed(made):
            self.create(d, model, dev, fn, multifunction, parent_id, "%s[%d]" % (path, index))

    def host_roots(self, expanders, path):
        """The n-th expander listed hosts the n-th other root bus."""
        for (index, d, _, dev, fn, _), root in zip(expanders, self.roots):
            self.hosted[id(d)] = root
        for index, d, _, dev, fn, _ in expanders[len(self.roots):]:
            self.refuse(where("%s[%d]" % (path, index), dev, fn, number(d["id"])),
                        "this pxb-pcie hosts no root bus: the board has %d root bus(es) other than 0 and more "
                        "expanders on bus 0" % len(self.roots))
        for bus, key, _ in self.roots[len(expanders):]:
            self.refuse("pci.%s" % key, "root bus 0x%02X needs a pxb-pcie on bus 0 (id 0x000B1B36 class 0x06000000), "
                        "one for each root bus other than 0" % bus)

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
        root = self.hosted.get(id(d)) if model == EXPANDER else None
        if root:
            opts.append("bus_nr=%d" % root[0])
        self.devices += ["-device", ",".join(opts)]
        if model in BRIDGES:
            self.bus(d.get("behind", []), model, ident, path + ".behind")
        if root:
            self.bus(root[2], "root", ident, "pci.%s" % root[1])


def derive_tree(board):
    """The Derivation of the board's pci tree alone: its devices and the
    reasons it cannot be built."""
    pci = board.get("pci", {})
    root, others = [], []
    for key, devices in pci.items():
        if key_number(key) == 0:
            root = devices
        else:
            others.append((key_number(key), key, devices))
    derivation = Derivation(sorted(others))
    derivation.bus(root, "q35", "pcie.0", "pci.0")
    return derivation


def qemu_devices(board):
    """The -device arguments that build the board's pci tree (the boots
    that stand in for the rest of the board in their own ways use this)."""
    derivation = derive_tree(board)
    if derivation.reasons:
        raise Refused(derivation.reasons)
    return derivation.devices


def root_port_bus(board):
    """The root bus the driver finds its root port on: the bus base of the
    "$A07" entry multi_bridge_index chooses, when the table counts more than
    one root bridge and the index is within it; bus 0 otherwise (the
    driver's bus window)."""
    entries = board.get("multi_bridge") or []
    index = number((board.get("thunderbolt") or {}).get("multi_bridge_index", 0))
    if len(entries) > 1 and index < len(entries):
        return number(entries[index]["bus_base"])
    return 0


def pcd_name(value):
    """A PCD value of a board file (a 4-character name or an integer) as the
    name word's text, None for 0 (the driver then keeps the placeholder)."""
    if isinstance(value, str):
        return value
    word = number(value)
    return bytes((word >> s) & 0xFF for s in (0, 8, 16, 24)).decode("latin-1") if word else None


def driver_pcds(board):
    """The driver's PCD tokens the board's database has (not in pcd_absent)
    and their values: what the observer answers on QEMU."""
    absent = {number(t) for t in board.get("pcd_absent", [])}
    given = {key_number(k): v for k, v in (board.get("pcd") or {}).items()}
    return {t: given.get(t, 0) for t in DRIVER_PCDS if t not in absent}


def table_names(board):
    """The names the driver's tables give the root port and its root bridge,
    each with the field it comes from: root_port_asl_name and the tables'
    own PCI0, or on a board of several root bridges the PCD tokens' names (a
    token that reads 0 keeps GPPX or PCI0)."""
    port, bridge = (board.get("root_port_asl_name", "GPP0"), "root_port_asl_name"), ("PCI0", "the tables' own")
    if len(board.get("multi_bridge") or []) > 1:
        pcds = driver_pcds(board)
        if PCD_GPPX_NAME in pcds:
            port = (pcd_name(pcds[PCD_GPPX_NAME]) or "GPPX", "pcd.%d" % PCD_GPPX_NAME)
        if PCD_PCI0_NAME in pcds:
            bridge = (pcd_name(pcds[PCD_PCI0_NAME]) or "PCI0", "pcd.%d" % PCD_PCI0_NAME)
    return port, bridge


def dsdt_name_mismatch(board):
    """Why the names the driver's tables give the root port and its root
    bridge are not QEMU's, or None."""
    tb = board.get("thunderbolt") or {}
    port = (number(tb.get("root_port_device", 0)), number(tb.get("root_port_function", 0)))
    bus = root_port_bus(board)
    wanted = (dsdt_name(*port), root_bridge_name(bus))
    (given_port, port_from), (given_bridge, bridge_from) = table_names(board)
    if (given_port, given_bridge) == wanted:
        return None
    return "QEMU's DSDT names the root port at %02x:%02x.%x %s on root bridge %s, the board's tables say %s (%s) " \
           "on %s (%s)" % ((bus,) + port + wanted + (given_port, port_from, given_bridge, bridge_from))


def derive(board, dsdt_name_required=True):
    """The Machine of a board file's dictionary (tbsim has read it: the
    fields are well-formed), or Refused with every reason. The root port's
    name must be QEMU's where an operating system binds the driver's tables
    to it (dsdt_name_required)."""
    derivation = derive_tree(board)
    port = (number((board.get("thunderbolt") or {}).get("root_port_device", 0)),
            number((board.get("thunderbolt") or {}).get("root_port_function", 0)))
    bus = root_port_bus(board)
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
    others = sorted(key_number(k) for k in board.get("pcd", {}) if key_number(k) not in DRIVER_PCDS)
    if others:
        derivation.refuse("pcd", "on QEMU only the driver's tokens %s are answered from the board file, not %s"
                          % (" and ".join(str(t) for t in DRIVER_PCDS), ", ".join(str(t) for t in others)))
    events = board.get("events", ["ready_to_boot", "exit_boot_services"])
    if events != OVMF_EVENTS or board.get("enumerate_buses_before_entry"):
        derivation.refuse("events", "OVMF's PCI bus driver numbers the buses after the driver's entry, then its boot "
                          "manager signals ready-to-boot and the booted program leaves boot services: the board "
                          "says so with \"events\": %s" % json.dumps(OVMF_EVENTS))
    if not all(board.get("protocols", {}).values()):
        derivation.refuse("protocols", "OVMF installs every protocol the driver locates")
    if derivation.reasons:
        raise Refused(derivation.reasons)
    (table_port, _), (table_bridge, _) = table_names(board)
    return Machine(derivation.devices, port, dsdt_name(*port), bus, root_bridge_name(bus), table_port, table_bridge,
                   driver_pcds(board))


def load(path):
    with open(path, encoding="utf-8") as text:
        return json.load(text)
