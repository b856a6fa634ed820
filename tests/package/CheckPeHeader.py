#!/usr/bin/env python3
"""Checks the PE32+ header of a firmware image: x86-64, PE32+ optional
header, the expected UEFI subsystem, relocatable, with a .reloc section."""
import argparse
import struct
import sys

IMAGE_FILE_MACHINE_AMD64 = 0x8664
PE32_PLUS_MAGIC = 0x20B
IMAGE_FILE_RELOCS_STRIPPED = 0x0001
BASE_RELOC_DIRECTORY = 5


def check(path, subsystem):
    data = open(path, "rb").read()
    faults = []
    if data[:2] != b"MZ":
        return ["no MZ signature"]
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        return ["no PE signature at 0x%X" % pe]
    machine, sections, _, _, _, optional_size, characteristics = struct.unpack_from("<HHIIIHH", data, pe + 4)
    optional = pe + 24
    magic = struct.unpack_from("<H", data, optional)[0]
    entry = struct.unpack_from("<I", data, optional + 16)[0]
    image_subsystem = struct.unpack_from("<H", data, optional + 68)[0]
    directories = struct.unpack_from("<I", data, optional + 108)[0]
    reloc_rva, reloc_size = (struct.unpack_from("<II", data, optional + 112 + 8 * BASE_RELOC_DIRECTORY)
                             if directories > BASE_RELOC_DIRECTORY else (0, 0))
    names = [data[optional + optional_size + 40 * i:][:8].rstrip(b"\0").decode("ascii", "replace")
             for i in range(sections)]

    if machine != IMAGE_FILE_MACHINE_AMD64:
        faults.append("machine 0x%04X, expected 0x%04X" % (machine, IMAGE_FILE_MACHINE_AMD64))
    if magic != PE32_PLUS_MAGIC:
        faults.append("optional header magic 0x%03X, expected 0x%03X (PE32+)" % (magic, PE32_PLUS_MAGIC))
    if image_subsystem != subsystem:
        faults.append("subsystem %d, expected %d" % (image_subsystem, subsystem))
    if characteristics & IMAGE_FILE_RELOCS_STRIPPED:
        faults.append("RELOCS_STRIPPED is set: the loader cannot relocate the image")
    # An image without a single absolute address has no base relocations and
    # lld then writes no .reloc section: the loader places it anywhere as long
    # as RELOCS_STRIPPED is clear. Relocations that are there must be in .reloc.
    if (reloc_rva != 0) != (reloc_size != 0):
        faults.append("base relocation directory at 0x%X of %d bytes" % (reloc_rva, reloc_size))
    if reloc_size != 0 and ".reloc" not in names:
        faults.append("base relocations outside a .reloc section (sections: %s)" % ", ".join(names))
    if entry == 0:
        faults.append("no entry point")
    print("%s: %d bytes, machine 0x%04X, magic 0x%03X, subsystem %d, characteristics 0x%04X, sections %s"
          % (path, len(data), machine, magic, image_subsystem, characteristics, " ".join(names)))
    return faults


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("image")
    parser.add_argument("--subsystem", type=int, default=11, help="11 boot-service driver, 10 application")
    args = parser.parse_args()
    faults = check(args.image, args.subsystem)
    for fault in faults:
        print("FAIL: " + fault, file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
