#!/usr/bin/env python3
"""Size report of a firmware image: the file size against a goal, the
sections of the image, and what each linked object brings (code and
read-only data, counted before the linker drops what no one calls). A
report, not a test: it always exits 0 once the files can be read."""
import argparse
import os
import struct

CODE = 0x00000020
INITIALIZED_DATA = 0x00000040
UNINITIALIZED_DATA = 0x00000080
WRITE = 0x80000000
DISCARDABLE = 0x02000000


def image_sections(path):
    data = open(path, "rb").read()
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    count, optional_size = struct.unpack_from("<H", data, pe + 6)[0], struct.unpack_from("<H", data, pe + 20)[0]
    table = pe + 24 + optional_size
    sections = []
    for i in range(count):
        name, virtual_size, _, raw_size = struct.unpack_from("<8sIII", data, table + 40 * i)
        sections.append((name.rstrip(b"\0").decode(), virtual_size, raw_size))
    return len(data), sections


def object_sizes(path):
    """(code, read-only data, writable data) bytes of a COFF object."""
    data = open(path, "rb").read()
    count = struct.unpack_from("<H", data, 2)[0]
    optional_size = struct.unpack_from("<H", data, 16)[0]
    code = rodata = rwdata = 0
    for i in range(count):
        offset = 20 + optional_size + 40 * i
        raw_size = struct.unpack_from("<I", data, offset + 16)[0]
        flags = struct.unpack_from("<I", data, offset + 36)[0]
        if flags & DISCARDABLE:
            continue
        if flags & CODE:
            code += raw_size
        elif flags & (INITIALIZED_DATA | UNINITIALIZED_DATA):
            if flags & WRITE:
                rwdata += raw_size
            else:
                rodata += raw_size
    return code, rodata, rwdata


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("image")
    parser.add_argument("objects", nargs="*")
    parser.add_argument("--goal", type=int, default=12 * 1024, help="size goal in bytes")
    args = parser.parse_args()

    size, sections = image_sections(args.image)
    verdict = "within" if size <= args.goal else "over"
    print("%s: %d bytes, goal %d bytes (%s the goal by %d bytes)"
          % (os.path.basename(args.image), size, args.goal, verdict, abs(args.goal - size)))
    print("\n%-10s %10s %10s" % ("section", "in memory", "in file"))
    for name, virtual_size, raw_size in sections:
        print("%-10s %10d %10d" % (name, virtual_size, raw_size))

    if args.objects:
        rows = [(os.path.basename(path), *object_sizes(path)) for path in args.objects]
        rows.sort(key=lambda row: row[1] + row[2], reverse=True)
        print("\n%-62s %8s %8s %8s" % ("object", "code", "rodata", "data"))
        for name, code, rodata, rwdata in rows:
            print("%-62s %8d %8d %8d" % (name, code, rodata, rwdata))
        print("%-62s %8d %8d %8d" % ("total (before unused functions are dropped)", sum(r[1] for r in rows),
                                     sum(r[2] for r in rows), sum(r[3] for r in rows)))
    return 0


if __name__ == "__main__":
    main()
