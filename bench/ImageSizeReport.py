#!/usr/bin/env python3
"""Size report of a firmware image: the file size against a goal, the
sections of the image, and with the link map what each function and
constant of the linked image takes (after link-time optimisation: a
function is what the optimiser kept out of line, with everything it inlined). A
report, not a test: it always exits 0 once the files can be read."""
import argparse
import re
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


def map_symbols(path):
    """{section number: (length, sorted [(offset, name)])} from an lld link map."""
    lengths, symbols = {}, {}
    for line in open(path):
        match = re.match(r"\s*(\d{4}):([0-9a-fA-F]{8})\s+([0-9a-fA-F]+)H\s+(\S+)", line)
        if match:
            lengths[int(match.group(1))] = (int(match.group(3), 16), match.group(4))
            continue
        match = re.match(r"\s*(\d{4}):([0-9a-fA-F]{8})\s+(\S+)\s+[0-9a-fA-F]{16}", line)
        if match:
            symbols.setdefault(int(match.group(1)), set()).add((int(match.group(2), 16), match.group(3)))
    return {number: (length, name, sorted(symbols.get(number, ())))
            for number, (length, name) in lengths.items() if length}


def short_name(name):
    """The function's own name out of its decorated form; string literals as one group."""
    if name.startswith("??_C@"):
        return "(string literals)"
    if name.startswith("?"):
        return name[1:].split("@")[0]
    return name


def symbol_sizes(length, symbols):
    """(size, name) of each symbol: up to the next one, the last up to the section's end."""
    sizes = {}
    for index, (offset, name) in enumerate(symbols):
        end = symbols[index + 1][0] if index + 1 < len(symbols) else length
        key = short_name(name)
        sizes[key] = sizes.get(key, 0) + max(end - offset, 0)
    return sorted(((size, name) for name, size in sizes.items()), reverse=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("image")
    parser.add_argument("--map", help="the image's link map, for the sizes by function")
    parser.add_argument("--goal", type=int, default=12 * 1024, help="size goal in bytes")
    args = parser.parse_args()

    size, sections = image_sections(args.image)
    verdict = "within" if size <= args.goal else "over"
    print("%s: %d bytes, goal %d bytes (%s the goal by %d bytes)"
          % (os.path.basename(args.image), size, args.goal, verdict, abs(args.goal - size)))
    print("\n%-10s %10s %10s" % ("section", "in memory", "in file"))
    for name, virtual_size, raw_size in sections:
        print("%-10s %10d %10d" % (name, virtual_size, raw_size))

    if args.map:
        for length, section, symbols in map_symbols(args.map).values():
            if section not in (".text", ".rdata"):
                continue
            print("\n%s by %s:" % (section, "function" if section == ".text" else "constant"))
            for size, name in symbol_sizes(length, symbols):
                print("%8d  %s" % (size, name))
    return 0


if __name__ == "__main__":
    main()
