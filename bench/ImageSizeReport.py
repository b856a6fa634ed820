#!/usr/bin/env python3
"""Size report of a firmware image: what the flash pays (the image
LZMA-compressed as the firmware-volume tool compresses the DXE volume) and
what the loader reads (the image file), each against its goal; the sections
of the image; and with the link map what each function and constant of the
linked image takes (after link-time optimisation: a function is what the
optimiser kept out of line, with everything it inlined). The goals are the
driver image's, from bench/ImageGoals.json, the one place that holds them.
A report, not a test: it always exits 0 once the files can be read."""
import argparse
import importlib.util
import json
import re
import os
import struct

GOALS_PATH = os.path.join(os.path.dirname(os.path.abspath(__file__)), "ImageGoals.json")


def image_goals():
    """{"compressed", "loaded", "stack"} -> goal in bytes, from bench/ImageGoals.json."""
    with open(GOALS_PATH) as goals:
        document = json.load(goals)
    return {name: document[name]["bytes"] for name in ("compressed", "loaded", "stack")}

# The firmware-volume tool's own compression, so that the figure is what the
# DXE volume stores. OVMF's DXE stream uses a 16 MiB dictionary; any
# dictionary at least as large as the image gives the same bytes.
DXE_DICTIONARY_SIZE = 1 << 24


def volume_tool():
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools", "firmwarevolume",
                        "FirmwareVolume.py")
    spec = importlib.util.spec_from_file_location("FirmwareVolume", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def compressed_size(path):
    """Bytes of the image as an LZMA stream of the DXE volume (its 13-byte header included)."""
    return len(volume_tool().compress(open(path, "rb").read(), DXE_DICTIONARY_SIZE))


def size_of_image(path):
    data = open(path, "rb").read()
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    return struct.unpack_from("<I", data, pe + 24 + 56)[0]


def against(value, goal):
    """'within the goal by N' or 'over the goal by N'."""
    return "%s the goal by %d" % ("within" if value <= goal else "over", abs(goal - value))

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
            # A section merged into another (.rdata into .text) is a second
            # line of the same number: the first name holds both.
            number, end = int(match.group(1)), int(match.group(2), 16) + int(match.group(3), 16)
            length, name = lengths.get(number, (0, match.group(4)))
            lengths[number] = (max(length, end), name)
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
    goals = image_goals()
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("image")
    parser.add_argument("--map", help="the image's link map, for the sizes by function")
    parser.add_argument("--goal-compressed", type=int, default=goals["compressed"],
                        help="compressed size goal in bytes (default: the driver's, %(default)s)")
    parser.add_argument("--goal-loaded", type=int, default=goals["loaded"],
                        help="image file size goal in bytes (default: the driver's, %(default)s)")
    args = parser.parse_args()

    size, sections = image_sections(args.image)
    compressed = compressed_size(args.image)
    name = os.path.basename(args.image)
    print("%s compressed (LZMA, as in the DXE volume): %d bytes, goal <= %d (%s)"
          % (name, compressed, args.goal_compressed, against(compressed, args.goal_compressed)))
    print("%s loaded (the image file): %d bytes, goal <= %d (%s)"
          % (name, size, args.goal_loaded, against(size, args.goal_loaded)))
    print("%s in memory once loaded (sections on 4 KiB pages): %d bytes" % (name, size_of_image(args.image)))
    print("\n%-10s %10s %10s" % ("section", "in memory", "in file"))
    for name, virtual_size, raw_size in sections:
        print("%-10s %10d %10d" % (name, virtual_size, raw_size))

    if args.map:
        for length, section, symbols in map_symbols(args.map).values():
            if section not in (".text", ".rdata") or not length:
                continue
            # The image merges its constants into .text: there a symbol is a
            # function or a constant.
            print("\n%s by %s:" % (section, "function or constant" if section == ".text" else "constant"))
            for size, name in symbol_sizes(length, symbols):
                print("%8d  %s" % (size, name))
    return 0


if __name__ == "__main__":
    main()
