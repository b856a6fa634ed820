#!/usr/bin/env python3
"""Adds DRIVER and FREEFORM files to the DXE volume of a firmware code image
and lists what an image holds.

The image is a series of firmware volumes. The first holds one file whose
GUID-defined LZMA section carries the volume images the firmware decompresses
at start (PEIFV, DXEFV). `add` appends each new file (a DXE dependency
expression, a PE32 section and a UI section) to the free space of the inner
volume that holds DRIVER files (DXEFV); a FREEFORM file holds one RAW
section with a data file's bytes (an AML table, say). It recompresses the stream, and rewrites
every size field, header checksum and file checksum on the way out. No
volume changes size; existing files keep their bytes and offsets.
An image laid out any other way is refused with a message that says what
was not understood.

    FirmwareVolume.py list IMAGE
    FirmwareVolume.py add IMAGE OUT [--file GUID NAME PE32 DEPEX ...] [--freeform GUID DATAFILE ...]

The new files go into the volume in the order given on the command line.

DEPEX is a postfix expression: "PUSH <guid> PUSH <guid> AND END" (also
BEFORE/AFTER <guid>, OR, NOT, TRUE, FALSE, SOR).
"""
import argparse
import lzma
import struct
import sys
import uuid

FFS2_GUID = uuid.UUID("8c8ce578-8a3d-4f1c-9935-896185c32dd3")
FFS3_GUID = uuid.UUID("5473c07a-3dcb-4dca-bd6f-1e9689e7349a")
LZMA_SECTION_GUID = uuid.UUID("ee4e5898-3914-4259-9d6e-dc7bd79403cf")

FV_SIGNATURE = b"_FVH"
FV_HEADER_FIXED = 56            # up to the block map
FVB2_ERASE_POLARITY = 0x800

FILE_HEADER_SIZE = 24
FILE_HEADER2_SIZE = 32
FFS_ATTRIB_LARGE_FILE = 0x01
FFS_ATTRIB_CHECKSUM = 0x40
FFS_FIXED_CHECKSUM = 0xAA
# Header construction, header valid, data valid: a complete file.
FILE_STATE_VALID = 0x07

FILE_TYPES = {0x01: "RAW", 0x02: "FREEFORM", 0x03: "SECURITY_CORE", 0x04: "PEI_CORE", 0x05: "DXE_CORE",
              0x06: "PEIM", 0x07: "DRIVER", 0x08: "COMBINED_PEIM_DRIVER", 0x09: "APPLICATION", 0x0A: "MM",
              0x0B: "FIRMWARE_VOLUME_IMAGE", 0xF0: "PAD"}
FILE_TYPE_FREEFORM = 0x02
FILE_TYPE_DRIVER = 0x07
FILE_TYPE_VOLUME_IMAGE = 0x0B

SECTION_GUID_DEFINED = 0x02
SECTION_PE32 = 0x10
SECTION_DXE_DEPEX = 0x13
SECTION_USER_INTERFACE = 0x15
SECTION_VOLUME_IMAGE = 0x17
SECTION_RAW = 0x19

DEPEX_OPCODES = {"BEFORE": 0x00, "AFTER": 0x01, "PUSH": 0x02, "AND": 0x03, "OR": 0x04, "NOT": 0x05,
                 "TRUE": 0x06, "FALSE": 0x07, "END": 0x08, "SOR": 0x09}
DEPEX_WITH_GUID = ("BEFORE", "AFTER", "PUSH")


class ImageError(Exception):
    """The image (or a request) is not one this tool understands."""


def align(value, boundary):
    return (value + boundary - 1) & ~(boundary - 1)


def sum8(data):
    return sum(data) & 0xFF


def sum16(data):
    return sum(struct.unpack("<%dH" % (len(data) // 2), data)) & 0xFFFF


# ---- Sections

class Section:
    def __init__(self, kind, header, payload):
        self.kind = kind        # section type
        self.header = header    # the common header and any type-specific header
        self.payload = payload  # what follows the header

    def encode(self):
        return self.header + self.payload


def section_header(kind, payload_length, extra=b""):
    """A common section header for a section of the given payload."""
    size = 4 + len(extra) + payload_length
    if size >= 0xFFFFFF:
        # The extended header would move a GUID-defined section's data offset.
        raise ImageError("a section of 0x%X bytes needs the extended header, which this tool does not write" % size)
    return size.to_bytes(3, "little") + bytes([kind]) + extra


def parse_sections(data, where):
    sections = []
    offset = 0
    while offset < len(data):
        if len(data) - offset < 4:
            raise ImageError("%s: %d stray bytes after the last section" % (where, len(data) - offset))
        size = int.from_bytes(data[offset:offset + 3], "little")
        kind = data[offset + 3]
        header = 4
        if size == 0xFFFFFF:
            size = struct.unpack_from("<I", data, offset + 4)[0]
            header = 8
        if size < header or offset + size > len(data):
            raise ImageError("%s: section at 0x%X has size 0x%X beyond its file" % (where, offset, size))
        if kind == SECTION_GUID_DEFINED:
            data_offset = struct.unpack_from("<H", data, offset + header + 16)[0]
            if data_offset < header + 20 or data_offset > size:
                raise ImageError("%s: GUID-defined section at 0x%X has data offset 0x%X" % (where, offset, data_offset))
            header = data_offset
        sections.append(Section(kind, data[offset:offset + header], data[offset + header:offset + size]))
        offset = align(offset + size, 4)
    return sections


def encode_sections(sections):
    out = bytearray()
    for section in sections:
        out += b"\0" * (align(len(out), 4) - len(out))
        out += section.encode()
    return bytes(out)


def resize_section(section, payload):
    """The same section with a new payload: the size field follows it."""
    common = 8 if section.header[:3] == b"\xff\xff\xff" else 4
    extra = section.header[common:]
    return Section(section.kind, section_header(section.kind, len(payload), extra), payload)


def guid_of_section(section):
    common = 8 if section.header[:3] == b"\xff\xff\xff" else 4
    return uuid.UUID(bytes_le=bytes(section.header[common:common + 16]))


# ---- Files

class FfsFile:
    def __init__(self, offset, header, body, polarity):
        self.offset = offset
        self.header = header
        self.body = body
        self.polarity = polarity

    @property
    def name(self):
        return uuid.UUID(bytes_le=bytes(self.header[:16]))

    @property
    def kind(self):
        return self.header[18]

    @property
    def attributes(self):
        return self.header[19]

    def encode(self):
        return self.header + self.body


def file_state_byte(polarity):
    return (~FILE_STATE_VALID & 0xFF) if polarity else FILE_STATE_VALID


def make_file_header(name, kind, attributes, body, polarity):
    """A file header for body, with both checksums and the valid state."""
    size = FILE_HEADER_SIZE + len(body)
    large = size > 0xFFFFFF
    if large:
        size = FILE_HEADER2_SIZE + len(body)
        attributes |= FFS_ATTRIB_LARGE_FILE
    else:
        attributes &= ~FFS_ATTRIB_LARGE_FILE
    header = bytearray(name.bytes_le + b"\0\0" + bytes([kind, attributes]))
    header += (0xFFFFFF if large else size).to_bytes(3, "little") + b"\0"
    if large:
        header += struct.pack("<Q", size)
    # The header checksum covers the header with the state and the file
    # checksum taken as zero.
    header[16] = (0x100 - sum8(header)) & 0xFF
    header[17] = (0x100 - sum8(body)) & 0xFF if attributes & FFS_ATTRIB_CHECKSUM else FFS_FIXED_CHECKSUM
    header[23] = file_state_byte(polarity)
    return bytes(header)


def rebuilt_file(old, body):
    return FfsFile(old.offset, make_file_header(old.name, old.kind, old.attributes, body, old.polarity), body,
                   old.polarity)


def check_file(ffs, where):
    header = bytearray(ffs.header)
    state, file_sum = header[23], header[17]
    header[23] = 0
    header[17] = 0
    if sum8(header) != 0:
        raise ImageError("%s: file %s has a bad header checksum" % (where, ffs.name))
    if ffs.attributes & FFS_ATTRIB_CHECKSUM:
        if (file_sum + sum8(ffs.body)) & 0xFF != 0:
            raise ImageError("%s: file %s has a bad data checksum" % (where, ffs.name))
    elif file_sum != FFS_FIXED_CHECKSUM:
        raise ImageError("%s: file %s has checksum 0x%02X, expected 0x%02X" % (where, ffs.name, file_sum,
                                                                               FFS_FIXED_CHECKSUM))
    if state != file_state_byte(ffs.polarity):
        raise ImageError("%s: file %s is not in the valid state (0x%02X)" % (where, ffs.name, state))


# ---- Volumes

class Volume:
    """One firmware volume: its header bytes, its files, its free space."""

    def __init__(self, data, where):
        self.where = where
        if len(data) < FV_HEADER_FIXED + 8 or data[40:44] != FV_SIGNATURE:
            raise ImageError("%s: no firmware volume signature at offset 40" % where)
        self.filesystem = uuid.UUID(bytes_le=bytes(data[16:32]))
        if self.filesystem not in (FFS2_GUID, FFS3_GUID):
            raise ImageError("%s: file system %s is not FFS2 or FFS3" % (where, self.filesystem))
        self.length = struct.unpack_from("<Q", data, 32)[0]
        attributes, header_length, _, ext_offset, _, revision = struct.unpack_from("<IHHHBB", data, 44)
        if self.length != len(data):
            raise ImageError("%s: volume length 0x%X but 0x%X bytes given" % (where, self.length, len(data)))
        if revision != 2 or header_length < FV_HEADER_FIXED + 8 or header_length > len(data):
            raise ImageError("%s: volume header revision %d, length %d" % (where, revision, header_length))
        if sum16(data[:header_length]) != 0:
            raise ImageError("%s: volume header checksum is wrong" % where)
        self.polarity = 1 if attributes & FVB2_ERASE_POLARITY else 0
        self.erased = 0xFF if self.polarity else 0x00
        start = header_length
        if ext_offset:
            ext_size = struct.unpack_from("<I", data, ext_offset + 16)[0]
            start = ext_offset + ext_size
        self.data = bytes(data)
        self.files = []
        self.end = self.parse_files(align(start, 8))

    def parse_files(self, offset):
        while offset + FILE_HEADER_SIZE <= self.length:
            header = self.data[offset:offset + FILE_HEADER_SIZE]
            if all(b == self.erased for b in header):
                if self.data.count(bytes([self.erased]), offset) != self.length - offset:
                    raise ImageError("%s: data after free space at 0x%X" % (self.where, offset))
                return offset
            size = int.from_bytes(header[20:23], "little")
            header_size = FILE_HEADER_SIZE
            if header[19] & FFS_ATTRIB_LARGE_FILE:
                size = struct.unpack_from("<Q", self.data, offset + FILE_HEADER_SIZE)[0]
                header_size = FILE_HEADER2_SIZE
            if size < header_size or offset + size > self.length:
                raise ImageError("%s: file at 0x%X has size 0x%X beyond the volume" % (self.where, offset, size))
            ffs = FfsFile(offset, self.data[offset:offset + header_size], self.data[offset + header_size:offset + size],
                          self.polarity)
            check_file(ffs, self.where)
            self.files.append(ffs)
            offset = align(offset + size, 8)
        return min(offset, self.length)

    @property
    def free(self):
        return self.length - self.end

    def encode(self, files):
        """The volume with these files from the first file's offset on, the
        rest erased; the header is kept as it is (its length did not change)."""
        first = self.files[0].offset if self.files else self.end
        out = bytearray(self.data[:first])
        for ffs in files:
            out += bytes([self.erased]) * (align(len(out), 8) - len(out))
            out += ffs.encode()
        if len(out) > self.length:
            raise ImageError("%s: the files need 0x%X bytes, the volume has 0x%X" % (self.where, len(out), self.length))
        out += bytes([self.erased]) * (self.length - len(out))
        return bytes(out)


def split_volumes(image):
    volumes = []
    offset = 0
    while offset < len(image):
        if image[offset + 40:offset + 44] != FV_SIGNATURE:
            raise ImageError("offset 0x%X: no firmware volume signature" % offset)
        length = struct.unpack_from("<Q", image, offset + 32)[0]
        if length == 0 or offset + length > len(image):
            raise ImageError("offset 0x%X: volume length 0x%X runs past the image" % (offset, length))
        volumes.append((offset, image[offset:offset + length]))
        offset += length
    return volumes


# ---- The compressed stream

def decompress(payload, where):
    if len(payload) < 13:
        raise ImageError("%s: LZMA stream of %d bytes" % (where, len(payload)))
    size = struct.unpack_from("<Q", payload, 5)[0]
    try:
        raw = lzma.decompress(payload, format=lzma.FORMAT_ALONE)
    except lzma.LZMAError as error:
        raise ImageError("%s: LZMA stream does not decompress: %s" % (where, error))
    if len(raw) != size:
        raise ImageError("%s: LZMA header says 0x%X bytes, stream gives 0x%X" % (where, size, len(raw)))
    return raw


def compress(raw, dict_size):
    """An LZMA stream as the firmware's decompressor reads it: the 13-byte
    header with the real uncompressed length (Python writes 'unknown')."""
    stream = bytearray(lzma.compress(raw, format=lzma.FORMAT_ALONE,
                                     filters=[{"id": lzma.FILTER_LZMA1, "preset": 6, "dict_size": dict_size}]))
    stream[5:13] = struct.pack("<Q", len(raw))
    return bytes(stream)


class CodeImage:
    """The code image: the outer volume, its compressed file and the volume
    images inside the stream."""

    def __init__(self, image):
        self.image = bytes(image)
        self.volumes = split_volumes(self.image)
        offset, data = self.volumes[0]
        self.outer = Volume(data, "volume at 0x%X" % offset)
        if len(self.outer.files) != 1 or self.outer.files[0].kind != FILE_TYPE_VOLUME_IMAGE:
            raise ImageError("the first volume holds %d file(s); expected one FIRMWARE_VOLUME_IMAGE file"
                             % len(self.outer.files))
        self.outer_file = self.outer.files[0]
        sections = parse_sections(self.outer_file.body, "file %s" % self.outer_file.name)
        guided = [s for s in sections if s.kind == SECTION_GUID_DEFINED and guid_of_section(s) == LZMA_SECTION_GUID]
        if len(sections) != 1 or len(guided) != 1:
            raise ImageError("file %s: expected one LZMA GUID-defined section, found %d section(s)"
                             % (self.outer_file.name, len(sections)))
        self.guided = guided[0]
        self.dict_size = struct.unpack_from("<I", self.guided.payload, 1)[0]
        self.stream = decompress(self.guided.payload, "file %s" % self.outer_file.name)
        self.inner_sections = parse_sections(self.stream, "LZMA stream")
        self.inner = [(index, Volume(s.payload, "inner volume %d" % index))
                      for index, s in enumerate(self.inner_sections) if s.kind == SECTION_VOLUME_IMAGE]
        if not self.inner:
            raise ImageError("LZMA stream: no volume-image section")

    def dxe_volume(self):
        """The inner volume that holds DRIVER files (DXEFV)."""
        candidates = [(index, v) for index, v in self.inner if any(f.kind == FILE_TYPE_DRIVER for f in v.files)]
        if len(candidates) != 1:
            raise ImageError("LZMA stream: %d inner volumes hold DRIVER files; expected one" % len(candidates))
        return candidates[0]

    def with_files(self, new_files):
        """The image bytes with new_files appended to the DXE volume."""
        index, volume = self.dxe_volume()
        existing = {f.name for f in volume.files}
        for ffs in new_files:
            if ffs.name in existing:
                raise ImageError("file %s is already in the DXE volume" % ffs.name)
            existing.add(ffs.name)
        for ffs in new_files:
            ffs.polarity = volume.polarity
            ffs.header = make_file_header(ffs.name, ffs.kind, ffs.attributes, ffs.body, volume.polarity)
        new_volume = volume.encode(volume.files + new_files)
        sections = list(self.inner_sections)
        sections[index] = resize_section(sections[index], new_volume)
        stream = encode_sections(sections)
        if len(stream) != len(self.stream):
            raise ImageError("LZMA stream changed size (0x%X -> 0x%X)" % (len(self.stream), len(stream)))
        compressed = compress(stream, self.dict_size) if stream != self.stream else self.guided.payload
        guided = resize_section(self.guided, compressed)
        outer_file = rebuilt_file(self.outer_file, encode_sections([guided]))
        outer = self.outer.encode([outer_file])
        return outer + self.image[len(outer):]


# ---- New files

def parse_guid(text):
    try:
        return uuid.UUID(text)
    except ValueError:
        raise ImageError("not a GUID: %r" % text)


def depex_bytes(expression):
    """The dependency expression's opcodes from its postfix text."""
    words = expression.replace(";", " ").split()
    out = bytearray()
    index = 0
    while index < len(words):
        word = words[index].upper()
        if word not in DEPEX_OPCODES:
            raise ImageError("dependency expression: unknown opcode %r" % words[index])
        out.append(DEPEX_OPCODES[word])
        if word in DEPEX_WITH_GUID:
            if index + 1 >= len(words):
                raise ImageError("dependency expression: %s needs a GUID" % word)
            out += parse_guid(words[index + 1]).bytes_le
            index += 1
        index += 1
    if not out or out[-1] != DEPEX_OPCODES["END"]:
        raise ImageError("dependency expression must end with END: %r" % expression)
    return bytes(out)


def driver_file(name, ui, pe32, depex):
    """A DRIVER file: dependency expression, PE32 image and UI name."""
    if pe32[:2] != b"MZ":
        raise ImageError("%s: not a PE image" % ui)
    sections = [
        Section(SECTION_DXE_DEPEX, section_header(SECTION_DXE_DEPEX, len(depex)), depex),
        Section(SECTION_PE32, section_header(SECTION_PE32, len(pe32)), pe32),
    ]
    text = (ui + "\0").encode("utf-16-le")
    sections.append(Section(SECTION_USER_INTERFACE, section_header(SECTION_USER_INTERFACE, len(text)), text))
    return new_file(name, FILE_TYPE_DRIVER, sections)


def freeform_file(name, data):
    """A FREEFORM file: one RAW section holding data."""
    return new_file(name, FILE_TYPE_FREEFORM, [Section(SECTION_RAW, section_header(SECTION_RAW, len(data)), data)])


def new_file(name, kind, sections):
    body = encode_sections(sections)
    # The header is made again for the target volume's erase polarity.
    return FfsFile(0, make_file_header(name, kind, 0, body, 1), body, 1)


# ---- Listing

def ui_name(ffs):
    try:
        for section in parse_sections(ffs.body, str(ffs.name)):
            if section.kind == SECTION_USER_INTERFACE:
                return section.payload.decode("utf-16-le").rstrip("\0")
    except ImageError:
        pass
    return ""


def describe(code):
    lines = []
    for offset, data in code.volumes:
        lines.append("volume 0x%06X length 0x%X" % (offset, len(data)))
    lines.append("outer file %s: LZMA stream 0x%X bytes compressed, 0x%X uncompressed"
                 % (code.outer_file.name, len(code.guided.payload), len(code.stream)))
    for index, volume in code.inner:
        lines.append("inner volume %d: length 0x%X, %d files, 0x%X free" % (index, volume.length, len(volume.files),
                                                                          volume.free))
        for ffs in volume.files:
            lines.append("  %s %-22s %s" % (ffs.name, FILE_TYPES.get(ffs.kind, "0x%02X" % ffs.kind), ui_name(ffs)))
    return "\n".join(lines)


class NewFileAction(argparse.Action):
    """Keeps --file and --freeform in one list, in command-line order."""

    def __call__(self, parser, namespace, values, option_string=None):
        getattr(namespace, self.dest).append((option_string, values))


def read_new_file(option, values):
    if option == "--freeform":
        guid, data_path = values
        with open(data_path, "rb") as data:
            return freeform_file(parse_guid(guid), data.read())
    guid, ui, pe32_path, depex = values
    with open(pe32_path, "rb") as pe32:
        return driver_file(parse_guid(guid), ui, pe32.read(), depex_bytes(depex))


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    commands = parser.add_subparsers(dest="command", required=True)
    show = commands.add_parser("list", help="list the volumes and the files of the inner volumes")
    show.add_argument("image")
    add = commands.add_parser("add", help="add DRIVER and FREEFORM files to the DXE volume")
    add.add_argument("image")
    add.add_argument("out")
    add.add_argument("--file", nargs=4, action=NewFileAction, dest="new", default=[],
                     metavar=("GUID", "NAME", "PE32", "DEPEX"),
                     help="a DRIVER file: its GUID, UI name, PE32 image and dependency expression")
    add.add_argument("--freeform", nargs=2, action=NewFileAction, dest="new", default=[],
                     metavar=("GUID", "DATAFILE"), help="a FREEFORM file: its GUID and the bytes of its RAW section")
    args = parser.parse_args(argv)
    if args.command == "add" and not args.new:
        add.error("nothing to add: give --file or --freeform")
    try:
        with open(args.image, "rb") as source:
            code = CodeImage(source.read())
        if args.command == "list":
            print(describe(code))
            return 0
        files = [read_new_file(option, values) for option, values in args.new]
        patched = code.with_files(files)
        CodeImage(patched)  # the result must parse as an image of the same kind
        with open(args.out, "wb") as out:
            out.write(patched)
        print("%s: %d file(s) added to the DXE volume" % (args.out, len(files)))
        return 0
    except (ImageError, OSError) as error:
        print("FirmwareVolume.py: %s: %s" % (args.image, error), file=sys.stderr)
        return 2


if __name__ == "__main__":
    sys.exit(main())
