#!/usr/bin/env python3
"""q35 topologies for the QEMU test of the bus prediction: a few fixed ones
and a seeded generator, each as the QEMU devices that build it and the
board file (tbsim's format) that describes the same tree.

A topology is a tree of the devices QEMU 7.2 emulates: pcie-root-port, the
x3130 switch's upstream and downstream ports, pcie-pci-bridge, pci-bridge
and plain endpoints (e1000e, e1000, virtio-net). The Thunderbolt root port
is a pcie-root-port at a non-zero function of bus 0 with a bridge behind it
("the controller"), because the driver probes for a PCI-to-PCI bridge there.

  python3 e2e/host/Topologies.py --list               the fixed topologies
  python3 e2e/host/Topologies.py --seed 1 --count 3   three generated ones
"""
import argparse
import json
import random

import Board
import QemuBoard

# Identifier and class registers as QEMU 7.2 gives them (virtio-net-pci's in
# a conventional slot; QemuBoard.VIRTIO_NET has both); what is a bridge.
DEVICES = {
    "pcie-root-port": (0x000C1B36, 0x06040000, True),
    "x3130-upstream": (0x8232104C, 0x06040002, True),
    "xio3130-downstream": (0x8233104C, 0x06040001, True),
    "pcie-pci-bridge": (0x000E1B36, 0x06040000, True),
    "pci-bridge": (0x00011B36, 0x06040000, True),
    "e1000e": (0x10D38086, 0x02000000, False),
    "e1000": (0x100E8086, 0x02000003, False),
    "virtio-net-pci": (0x10001AF4, 0x02000000, False),
}

# What bus 0 of q35 has without any topology (the boot adds the disk).
FIXED_BUS0 = QemuBoard.FIXED_BUS0
FREE_BUS0_DEVICES = [d for d in range(1, 0x1F) if d != 0x05]


class Node:
    """One QEMU device: kind, slot on its parent bus, what sits behind it,
    and the buses a hot-plug port asks the firmware to keep (bus-reserve)."""

    def __init__(self, kind, dev, fn=0, behind=(), reserve=None):
        self.kind, self.dev, self.fn, self.behind, self.reserve = kind, dev, fn, list(behind), reserve

    @property
    def is_bridge(self):
        return DEVICES[self.kind][2]


class Topology:
    """holds: for a fixed topology, whether the prediction is meant to hold
    on it (None for generated ones)."""

    def __init__(self, name, bus0, root_port, what="", holds=None):
        self.name, self.bus0, self.root_port, self.what, self.holds = name, bus0, root_port, what, holds

    def board(self):
        """The board file: the quick boot's (e2e/boards/quick.json) with this
        tree as its bus 0, this root port and the name QEMU's DSDT gives it,
        every bus-number register 0 (as the hardware has it before
        enumeration). QemuBoard.py derives the machine from it."""

        def device(node, parent):
            ident, cls, _ = DEVICES[node.kind]
            if node.kind == "virtio-net-pci":
                ident, cls = QemuBoard.VIRTIO_NET[QemuBoard.slot_kind(parent)]
            d = {"dev": node.dev, "fn": node.fn, "id": "0x%08X" % ident, "class": "0x%08X" % cls}
            if node.reserve is not None:
                d["bus_reserve"] = node.reserve
            if node.behind:
                d["behind"] = [device(n, node.kind) for n in sorted(node.behind, key=lambda n: (n.dev, n.fn))]
            return d

        bus0 = [{"dev": d, "fn": f, "id": "0x%08X" % i, "class": "0x%08X" % c} for d, f, i, c, _ in FIXED_BUS0]
        bus0 += [device(n, "root") for n in self.bus0]
        bus0.sort(key=lambda d: (d["dev"], d["fn"]))
        board = Board.read_board_file("quick")
        board["name"] = "QEMU q35 topology %s%s" % (self.name, ": " + self.what if self.what else "")
        board["thunderbolt"]["root_port_device"], board["thunderbolt"]["root_port_function"] = self.root_port
        board["root_port_asl_name"] = QemuBoard.dsdt_name(*self.root_port)
        board["pci"] = {"0": bus0}
        return board

    def qemu_devices(self):
        return QemuBoard.derive(self.board()).devices


# ---- The fixed topologies (the ones `make test` boots)

def rp(dev, fn, *behind, reserve=None):
    return Node("pcie-root-port", dev, fn, behind, reserve)


def switch(*ports):
    """An x3130 switch: the upstream port and downstream ports 0, 1, ..."""
    return Node("x3130-upstream", 0, 0, [Node("xio3130-downstream", i, 0, p) for i, p in enumerate(ports)])


def ep(kind="e1000e", dev=0, fn=0):
    return Node(kind, dev, fn)


def pcie_pci(*behind):
    return Node("pcie-pci-bridge", 0, 0, behind)


def pci_bridge(dev, *behind, reserve=None):
    return Node("pci-bridge", dev, 0, behind, reserve)


FIXED = [
    Topology("holds", [rp(1, 0, ep()), rp(2, 0, pcie_pci()), rp(2, 1, pcie_pci())], (2, 1),
             "a NIC port and a port with a PCIe-to-PCI bridge ahead: one bus and two, as the rule counts", True),
    Topology("switch-ahead", [rp(2, 0, switch([ep()], [], [])), rp(2, 1, pcie_pci())], (2, 1),
             "a switch with three downstream ports ahead takes five buses, the rule gives it three", False),
    Topology("switch-behind", [rp(1, 0, switch([])), rp(1, 1, switch([], [ep()]))], (1, 1),
             "a one-port switch ahead (three buses, as the rule counts); a switch behind the root port", True),
    Topology("pci-bridge", [Node("pci-bridge", 1, 0, [ep("e1000", 1)]), rp(2, 0, pcie_pci(pci_bridge(1))),
                            rp(2, 1, pcie_pci(pci_bridge(2)))], (2, 1),
             "conventional PCI bridges: the rule looks for a bridge at device 0 only, the one here is at device 1",
             False),
    Topology("hotplug-reserve", [rp(3, 0, ep("virtio-net-pci"), reserve=3), rp(3, 1, pcie_pci())], (3, 1),
             "a hot-plug port that asks the firmware to keep three buses after its own", False),
]


# ---- The seeded generator

class Generator:
    def __init__(self, seed):
        self.seed = seed
        self.random = random.Random(seed)

    def endpoint(self, conventional):
        return ep(self.random.choice(["e1000", "virtio-net-pci"] if conventional else ["e1000e", "virtio-net-pci"]))

    def below_pcie_slot(self, depth):
        """What sits at device 0 behind a root port or a downstream port."""
        r = self.random.random()
        if depth >= 3 or r < 0.3:
            return []
        if r < 0.55:
            return [self.endpoint(False)]
        if r < 0.8:
            return [Node("x3130-upstream", 0, 0, [Node("xio3130-downstream", i, 0, self.below_pcie_slot(depth + 1))
                                                  for i in range(self.random.randint(1, 3))])]
        return [Node("pcie-pci-bridge", 0, 0, self.conventional_bus(depth + 1))]

    def conventional_bus(self, depth):
        """Devices behind a PCIe-to-PCI or PCI-to-PCI bridge, at slots 1 on."""
        nodes = []
        for slot in self.random.sample(range(1, 6), self.random.randint(0, 2)):
            if depth < 3 and self.random.random() < 0.5:
                reserve = self.random.choice([None, None, 1, 2])
                nodes.append(Node("pci-bridge", slot, 0, self.conventional_bus(depth + 1), reserve))
            else:
                nodes.append(Node(self.random.choice(["e1000", "virtio-net-pci"]), slot, 0))
        return nodes

    def controller(self):
        if self.random.random() < 0.5:
            return Node("pcie-pci-bridge", 0, 0, self.conventional_bus(2))
        return Node("x3130-upstream", 0, 0, [Node("xio3130-downstream", i, 0, self.below_pcie_slot(2))
                                              for i in range(self.random.randint(1, 3))])

    def topology(self, index):
        rng = self.random
        rp_dev = rng.choice([d for d in FREE_BUS0_DEVICES if d <= 8])
        rp_fn = rng.randint(1, 4)
        bus0 = []
        # Bridges ahead of the root port: on earlier devices, and on the root
        # port's own device at functions below it (function 0 always).
        slots = [(d, f) for d in FREE_BUS0_DEVICES if d < rp_dev for f in range(rng.choice([1, 1, 2, 3]))]
        slots = rng.sample(slots, min(len(slots), rng.randint(0, 4)))
        slots += [(rp_dev, f) for f in range(rp_fn)]
        for dev, fn in sorted(slots):
            if fn > 0 and (dev, 0) not in slots:
                continue
            r = rng.random()
            if r < 0.75:
                reserve = rng.choice([None] * 4 + [0, 1, 2, 4])
                bus0.append(Node("pcie-root-port", dev, fn, self.below_pcie_slot(1), reserve))
            elif r < 0.9:
                bus0.append(Node("pci-bridge", dev, fn, self.conventional_bus(1), rng.choice([None, None, 2])))
            else:
                bus0.append(Node(rng.choice(["e1000e", "virtio-net-pci"]), dev, fn))
        bus0.append(Node("pcie-root-port", rp_dev, rp_fn, [self.controller()]))
        t = Topology("seed%d-%02d" % (self.seed, index), bus0, (rp_dev, rp_fn))
        return t if saved_writes(t) <= 38 else self.topology(index)


def saved_writes(t):
    """The bus-number writes the driver's prediction saves on this tree: its
    save list holds 38."""
    count = 3  # the root port
    for node in t.bus0:
        if not node.is_bridge or (node.dev, node.fn) >= t.root_port:
            continue
        child = next((n for n in node.behind if (n.dev, n.fn) == (0, 0) and n.is_bridge), None)
        grandchild = child and next((n for n in child.behind if (n.dev, n.fn) == (0, 0) and n.is_bridge), None)
        count += 12 if grandchild else 7 if child else 3
    return count


def generate(seed, count):
    g = Generator(seed)
    return [g.topology(i + 1) for i in range(count)]


def by_name(name):
    for t in FIXED:
        if t.name == name:
            return t
    raise KeyError(name)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--list", action="store_true", help="print the fixed topologies")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--count", type=int, default=0, help="print this many generated topologies")
    args = parser.parse_args()
    for t in (FIXED if args.list else []) + generate(args.seed, args.count):
        print("%s: root port %02x.%x  %s" % (t.name, t.root_port[0], t.root_port[1], t.what))
        print("  qemu: " + " ".join(t.qemu_devices()))
        print("  board: " + json.dumps(t.board()["pci"]))


if __name__ == "__main__":
    main()
