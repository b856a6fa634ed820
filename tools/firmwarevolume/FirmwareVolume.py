#!/usr/bin/env python3
"""Adds DRIVER and FREEFORM files to the DXE volume of a firmware code image
and lists what an image holds.

The image is a series of firmware volumes, the last one holding the reset
vector (its volume top file ends the image). The first holds one file whose
GUID-defined LZMA section carries the volume images the firmware decompresses
at start (PEIFV, DXEFV). `add` appends each new file to the free space of the
inner volume that holds DRIVER files (DXEFV): a DRIVER file holds a DXE
dependency expression, a PE32 section and a UI section; a FREEFORM file holds
one RAW section with a data file's bytes (an AML table, say). It recompresses
the stream and rewrites every size field, header checksum and file checksum
on the way out. No volume changes size; existing files keep their bytes and
offsets. Every header is checked before it is used; an image laid out any
other way is refused with a message that names the offset and the field.
OUT is looked at before any work: its folder must exist and take a new
file, and a file there must be one its user may write (a read-only image is
not replaced). A file is written beside itself under a temporary name and
renamed over it when whole, keeping its mode, so OUT may be IMAGE; a
symbolic link is followed and stays a link; a device, a pipe or one of the
tool's descriptors (/dev/stdout) is written as it is, never replaced. `add`
names the files added on standard output, on standard error when standard
output carries the image.

    FirmwareVolume.py list IMAGE
    FirmwareVolume.py add IMAGE OUT [--file GUID NAME PE32 DEPEX ...] [--freeform GUID DATAFILE ...]
    FirmwareVolume.py depex DEPEX OUT

`depex` writes a dependency expression's opcodes alone, the body of a
DXE_DEPEX section: the .depex file a binary module's INF lists.

The new files go into the volume in the order given on the command line.
DEPEX is a postfix expression: "PUSH <guid> PUSH <guid> AND END" (also
BEFORE/AFTER <guid> END, SOR first, OR, NOT, TRUE, FALSE).
Exit status: 0 done, 2 the image, a file, the output or the request refused
(a message names the output when it cannot be written).
"""
import argparse
import errno
import lzma
import os
import signal
import stat
import struct
import sys
import tempfile
import uuid

# The largest flash part the tool takes (a 512-Mbit device); input files are
# read up to this bound and no further.
MAX_IMAGE = 64 << 20
# The largest decompressed stream: the firmware's inner volumes live in RAM
# during boot, and a stream header asking for more is not an image of ours.
MAX_STREAM = 256 << 20

FFS2_GUID = uuid.UUID("8c8ce578-8a3d-4f1c-9935-896185c32dd3")
FFS3_GUID = uuid.UUID("5473c07a-3dcb-4dca-bd6f-1e9689e7349a")
LZMA_SECTION_GUID = uuid.UUID("ee4e5898-3914-4259-9d6e-dc7bd79403cf")
VOLUME_TOP_FILE_GUID = uuid.UUID("1ba0062e-c779-4582-8566-336ae8f78f09")

FV_SIGNATURE = b"_FVH"
FV_HEADER_FIXED = 56            # up to the block map
FV_EXT_HEADER_SIZE = 20         # FvName and ExtHeaderSize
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
# File types whose body is a series of sections (RAW and PAD files are bytes).
SECTIONED_FILE_TYPES = range(0x02, 0x0C)
# File types that carry one executable image.
EXECUTABLE_FILE_TYPES = (0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A)

SECTION_COMPRESSION = 0x01
SECTION_GUID_DEFINED = 0x02
SECTION_DISPOSABLE = 0x03
SECTION_PE32 = 0x10
SECTION_PIC = 0x11
SECTION_TE = 0x12
SECTION_DXE_DEPEX = 0x13
SECTION_VERSION = 0x14
SECTION_USER_INTERFACE = 0x15
SECTION_COMPATIBILITY16 = 0x16
SECTION_VOLUME_IMAGE = 0x17
SECTION_FREEFORM_SUBTYPE_GUID = 0x18
SECTION_RAW = 0x19
SECTION_PEI_DEPEX = 0x1B
SECTION_MM_DEPEX = 0x1C
SECTION_TYPES = {SECTION_COMPRESSION, SECTION_GUID_DEFINED, SECTION_DISPOSABLE, SECTION_PE32, SECTION_PIC,
                 SECTION_TE, SECTION_DXE_DEPEX, SECTION_VERSION, SECTION_USER_INTERFACE, SECTION_COMPATIBILITY16,
                 SECTION_VOLUME_IMAGE, SECTION_FREEFORM_SUBTYPE_GUID, SECTION_RAW, SECTION_PEI_DEPEX,
                 SECTION_MM_DEPEX}
IMAGE_SECTIONS = (SECTION_PE32, SECTION_PIC, SECTION_TE)
# Sections a file holds at most once.
SINGLE_SECTIONS = (SECTION_DXE_DEPEX, SECTION_VERSION, SECTION_USER_INTERFACE, SECTION_PEI_DEPEX, SECTION_MM_DEPEX)
DEPEX_SECTIONS = (SECTION_DXE_DEPEX, SECTION_PEI_DEPEX, SECTION_MM_DEPEX)
# GUID-defined section attributes: processing required, authentication status valid.
GUIDED_PROCESSING_REQUIRED = 0x01
GUIDED_ATTRIBUTES = 0x03
LZMA_DATA_OFFSET = 24           # the common header, the GUID, DataOffset, Attributes

DEPEX_OPCODES = {"BEFORE": 0x00, "AFTER": 0x01, "PUSH": 0x02, "AND": 0x03, "OR": 0x04, "NOT": 0x05,
                 "TRUE": 0x06, "FALSE": 0x07, "END": 0x08, "SOR": 0x09}
DEPEX_WITH_GUID = ("BEFORE", "AFTER", "PUSH")
DEPEX_NAMES = {code: name for name, code in DEPEX_OPCODES.items()}

PE_MACHINES = {0x014C: "IA32", 0x8664: "X64", 0x0EBC: "EBC", 0xAA64: "AARCH64", 0x01C2: "ARM", 0x5064: "RISCV64"}
PE_SUBSYSTEMS = {10: "application", 11: "boot-service driver", 12: "runtime driver", 13: "ROM"}
PE_MACHINE_X64 = 0x8664
DRIVER_SUBSYSTEMS = (11, 12)


class ImageError(Exception):
    """The image (or a request) is not one this tool understands."""


class Place:
    """Where a structure lies, for messages: a space (the image or the
    decompressed stream) and the offset of the structure's first byte."""

    def __init__(self, space, base=0):
        self.space = space
        self.base = base

    def at(self, offset):
        return Place(self.space, self.base + offset)

    def error(self, offset, text):
        return ImageError("%s offset 0x%X: %s" % (self.space, self.base + offset, text))


def align(value, boundary):
    return (value + boundary - 1) & ~(boundary - 1)


def sum8(data):
    return sum(data) & 0xFF


def sum16(data):
    return sum(struct.unpack("<%dH" % (len(data) // 2), data)) & 0xFFFF


def read_bounded(path, what):
    """A regular file's bytes, refused unread when it is anything else or
    larger than the largest flash part."""
    with open(path, "rb") as source:
        info = os.fstat(source.fileno())
        if not stat.S_ISREG(info.st_mode):
            raise ImageError("%s %s is not a regular file" % (what, path))
        if info.st_size > MAX_IMAGE:
            raise ImageError("%s %s is 0x%X bytes, more than the largest flash part (0x%X)"
                             % (what, path, info.st_size, MAX_IMAGE))
        data = source.read(MAX_IMAGE + 1)
    if len(data) > MAX_IMAGE:
        raise ImageError("%s %s grew past 0x%X bytes while read" % (what, path, MAX_IMAGE))
    return data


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


def parse_sections(data, place):
    """The sections of a file body or a stream: each header inside the data,
    each section 4-aligned, the last one ending with the data. Place may be
    a name alone (offsets then count from the data's start)."""
    if isinstance(place, str):
        place = Place(place)
    sections = []
    offset = 0
    while offset < len(data):
        if len(data) - offset < 4:
            raise place.error(offset, "%d stray bytes after the last section" % (len(data) - offset))
        size = int.from_bytes(data[offset:offset + 3], "little")
        kind = data[offset + 3]
        header = 4
        if size == 0xFFFFFF:
            if len(data) - offset < 8:
                raise place.error(offset, "section extended size field runs past the data")
            size = struct.unpack_from("<I", data, offset + 4)[0]
            header = 8
        if kind not in SECTION_TYPES:
            raise place.error(offset + 3, "section type 0x%02X is not a section type" % kind)
        if size < header or size > len(data) - offset:
            raise place.error(offset, "section size 0x%X runs past the data (0x%X left)" % (size, len(data) - offset))
        if kind == SECTION_GUID_DEFINED:
            if size < header + 20:
                raise place.error(offset, "GUID-defined section size 0x%X is shorter than its header" % size)
            data_offset = struct.unpack_from("<H", data, offset + header + 16)[0]
            if data_offset < header + 20 or data_offset > size:
                raise place.error(offset + header + 16, "GUID-defined section data offset 0x%X" % data_offset)
            header = data_offset
        sections.append(Section(kind, data[offset:offset + header], data[offset + header:offset + size]))
        end = offset + size
        offset = align(end, 4)
    if sections and end != len(data):
        raise place.error(end, "0x%X bytes after the last section" % (len(data) - end))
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


def guided_attributes(section):
    return struct.unpack_from("<H", section.header, len(section.header) - 2)[0]


def section_offsets(sections):
    """Each section's offset in the encoded series."""
    offsets, offset = [], 0
    for section in sections:
        offset = align(offset, 4)
        offsets.append(offset)
        offset += len(section.header) + len(section.payload)
    return offsets


def ui_text_error(payload):
    """Why payload is not UCS-2 text ending in its one NUL, or None."""
    if len(payload) < 2 or len(payload) % 2:
        return "UI text of %d bytes is not UCS-2" % len(payload)
    units = struct.unpack("<%dH" % (len(payload) // 2), payload)
    if units[-1] != 0:
        return "UI text does not end with a NUL"
    if 0 in units[:-1]:
        return "UI text holds a NUL before its end"
    if any(0xD800 <= unit <= 0xDFFF for unit in units):
        return "UI text holds a UTF-16 surrogate, which UCS-2 does not have"
    return None


# The opcodes each kind of dependency expression may hold besides PUSH, AND,
# OR, NOT, TRUE, FALSE and END: the DXE and MM dispatchers order a driver
# BEFORE or AFTER another, only the DXE dispatcher knows SOR, and the PEI
# dispatcher none of the three.
DEPEX_ORDERING = {SECTION_DXE_DEPEX: ("BEFORE", "AFTER", "SOR"), SECTION_MM_DEPEX: ("BEFORE", "AFTER"),
                  SECTION_PEI_DEPEX: ()}


def depex_error(code, kind=SECTION_DXE_DEPEX):
    """Why code is not a complete dependency expression of its kind, or
    None: each opcode needs its operands on the stack, END ends it with
    one value."""
    depth = 0
    offset = 0
    while offset < len(code):
        opcode = code[offset]
        name = DEPEX_NAMES.get(opcode)
        if name is None or (name in ("BEFORE", "AFTER", "SOR") and name not in DEPEX_ORDERING[kind]):
            return "opcode 0x%02X at byte %d is not a dependency opcode here" % (opcode, offset)
        if name in DEPEX_WITH_GUID:
            if len(code) - offset < 17:
                return "%s at byte %d has no whole GUID after it" % (name, offset)
            if name != "PUSH" and (offset != 0 or code[17:] != b"\x08"):
                return "%s at byte %d is not the only opcode before END" % (name, offset)
            depth += 1
            offset += 17
            continue
        if name == "SOR" and offset != 0:
            return "SOR at byte %d is not the first opcode" % offset
        if name in ("AND", "OR") and depth < 2:
            return "%s at byte %d needs two values, the stack holds %d" % (name, offset, depth)
        if name == "NOT" and depth < 1:
            return "NOT at byte %d needs a value, the stack holds none" % offset
        if name == "END":
            if depth != 1:
                return "END at byte %d leaves %d values on the stack, not one" % (offset, depth)
            if offset != len(code) - 1:
                return "%d bytes after END" % (len(code) - 1 - offset)
            return None
        depth += {"AND": -1, "OR": -1, "TRUE": 1, "FALSE": 1}.get(name, 0)
        offset += 1
    return "no END"


def pe_image_error(image, subsystems=None, machines=None):
    """Why image is not a PE image of an allowed machine and subsystem, or None."""
    if len(image) < 0x40 or image[:2] != b"MZ":
        return "no MZ header"
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    if pe > len(image) - 24 or image[pe:pe + 4] != b"PE\0\0":
        return "no PE header at 0x%X" % pe
    machine = struct.unpack_from("<H", image, pe + 4)[0]
    optional_size = struct.unpack_from("<H", image, pe + 20)[0]
    if machine not in (machines or PE_MACHINES):
        return "machine 0x%04X is not %s" % (machine, "/".join(PE_MACHINES[m] for m in (machines or PE_MACHINES)))
    optional = pe + 24
    if optional_size < 70 or optional + optional_size > len(image):
        return "optional header of 0x%X bytes runs past the image" % optional_size
    subsystem = struct.unpack_from("<H", image, optional + 68)[0]
    allowed = subsystems or PE_SUBSYSTEMS
    if subsystem not in allowed:
        return "subsystem %d is not %s" % (subsystem, " or ".join("%d (%s)" % (s, PE_SUBSYSTEMS[s]) for s in allowed))
    length = pe_file_length(image, pe, optional, optional_size)
    if length is None:
        return "section table runs past the image"
    if length != len(image):
        return "the image's sections end at 0x%X, the data holds 0x%X bytes" % (length, len(image))
    return None


def pe_file_length(image, pe, optional, optional_size):
    """Where a PE file ends: its headers, its sections' raw data, the
    certificate table after them; None when the section table runs past."""
    count = struct.unpack_from("<H", image, pe + 6)[0]
    table = optional + optional_size
    if table + 40 * count > len(image):
        return None
    ends = [struct.unpack_from("<I", image, optional + 60)[0]]     # SizeOfHeaders
    for index in range(count):
        raw_size, raw_pointer = struct.unpack_from("<II", image, table + 40 * index + 16)
        if raw_size:
            ends.append(raw_pointer + raw_size)
    magic = struct.unpack_from("<H", image, optional)[0]
    directories = optional + (112 if magic == 0x20B else 96)
    if directories + 8 * 5 <= optional + optional_size:
        # The certificate table's entry holds a file offset, not an address.
        offset, size = struct.unpack_from("<II", image, directories + 8 * 4)
        if size:
            ends.append(offset + size)
    return max(ends)


def check_file_sections(ffs, sections, place):
    """The leaf sections a file of its type may hold: each at most once where
    the formats say so, an executable's one image, the contents of the
    sections the tool reads (UI, dependency expressions, PE32 images)."""
    offsets = section_offsets(sections)
    for kind in SINGLE_SECTIONS:
        found = [o for s, o in zip(sections, offsets) if s.kind == kind]
        if len(found) > 1:
            raise place.error(found[1], "file %s: a second section of type 0x%02X" % (ffs.name, kind))
    images = [o for s, o in zip(sections, offsets) if s.kind in IMAGE_SECTIONS]
    encapsulated = any(s.kind in (SECTION_COMPRESSION, SECTION_GUID_DEFINED) for s in sections)
    if ffs.kind in EXECUTABLE_FILE_TYPES and not encapsulated and len(images) != 1:
        raise place.error(0, "file %s (%s) holds %d image sections, not one"
                          % (ffs.name, FILE_TYPES[ffs.kind], len(images)))
    for section, offset in zip(sections, offsets):
        fault = None
        if section.kind == SECTION_USER_INTERFACE:
            fault = ui_text_error(section.payload)
        elif section.kind in DEPEX_SECTIONS:
            fault = depex_error(section.payload, section.kind)
            fault = fault and "dependency expression: " + fault
        elif section.kind == SECTION_PE32:
            fault = pe_image_error(section.payload)
            fault = fault and "PE32 section: " + fault
        elif section.kind == SECTION_VOLUME_IMAGE:
            body = section.payload
            if len(body) < FV_HEADER_FIXED or body[40:44] != FV_SIGNATURE or \
                    struct.unpack_from("<Q", body, 32)[0] != len(body):
                fault = "volume-image section does not hold one whole volume"
        if fault:
            raise place.error(offset + len(section.header), "file %s: %s" % (ffs.name, fault))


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
    # A large file's 24-bit size is zero: the 64-bit size after the header holds it.
    header += (0 if large else size).to_bytes(3, "little") + b"\0"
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


def check_file(ffs, place):
    """The header checksum, the data checksum and the state of a file at place."""
    header = bytearray(ffs.header)
    state, file_sum = header[23], header[17]
    header[23] = 0
    header[17] = 0
    if sum8(header) != 0:
        raise place.error(16, "file %s: header checksum 0x%02X is wrong" % (ffs.name, ffs.header[16]))
    if ffs.attributes & FFS_ATTRIB_CHECKSUM:
        if (file_sum + sum8(ffs.body)) & 0xFF != 0:
            raise place.error(17, "file %s: data checksum 0x%02X is wrong" % (ffs.name, file_sum))
    elif file_sum != FFS_FIXED_CHECKSUM:
        raise place.error(17, "file %s: data checksum 0x%02X, expected 0x%02X for a file without one"
                          % (ffs.name, file_sum, FFS_FIXED_CHECKSUM))
    if state != file_state_byte(ffs.polarity):
        raise place.error(23, "file %s: state 0x%02X is not the valid state 0x%02X"
                          % (ffs.name, state, file_state_byte(ffs.polarity)))
    if ffs.kind in SECTIONED_FILE_TYPES:
        sections = parse_sections(ffs.body, place.at(len(ffs.header)))
        check_file_sections(ffs, sections, place.at(len(ffs.header)))


# ---- Volumes

def check_block_map(data, header_length, length, place):
    """The block map: (count, length) pairs up to a (0, 0) inside the header,
    covering the volume."""
    covered = 0
    for offset in range(FV_HEADER_FIXED, header_length - 7, 8):
        count, block = struct.unpack_from("<II", data, offset)
        if count == 0 and block == 0:
            if covered != length or offset + 8 != header_length:
                raise place.error(offset, "block map covers 0x%X bytes of a 0x%X-byte volume, ends at 0x%X of "
                                  "a 0x%X-byte header" % (covered, length, offset + 8, header_length))
            return
        covered += count * block
    raise place.error(FV_HEADER_FIXED, "block map has no (0, 0) end inside the header")


def check_ext_entries(data, ext_offset, ext_size, place):
    """The extended header's entries (each a 16-bit size and type) fill it
    exactly."""
    offset, end = ext_offset + FV_EXT_HEADER_SIZE, ext_offset + ext_size
    while offset < end:
        size = struct.unpack_from("<H", data, offset)[0] if end - offset >= 4 else 0
        if size < 4 or size > end - offset:
            raise place.error(offset, "volume extended header entry of size 0x%X in the 0x%X bytes left of a "
                              "0x%X-byte extended header" % (size, end - offset, ext_size))
        offset += size


class Volume:
    """One firmware volume: its header bytes, its files, its free space."""

    def __init__(self, data, place):
        self.place = place
        if len(data) < FV_HEADER_FIXED + 8:
            raise place.error(0, "volume of 0x%X bytes is shorter than a volume header" % len(data))
        if data[40:44] != FV_SIGNATURE:
            raise place.error(40, "volume signature %r is not '_FVH'" % bytes(data[40:44]))
        self.filesystem = uuid.UUID(bytes_le=bytes(data[16:32]))
        if self.filesystem not in (FFS2_GUID, FFS3_GUID):
            raise place.error(16, "volume file system %s is not FFS2 or FFS3" % self.filesystem)
        self.length = struct.unpack_from("<Q", data, 32)[0]
        attributes, header_length, _, ext_offset, _, revision = struct.unpack_from("<IHHHBB", data, 44)
        if self.length != len(data):
            raise place.error(32, "volume length 0x%X but 0x%X bytes given" % (self.length, len(data)))
        if revision != 2:
            raise place.error(55, "volume header revision %d is not 2" % revision)
        if header_length < FV_HEADER_FIXED + 8 or header_length > len(data) or header_length % 2:
            raise place.error(48, "volume header length 0x%X" % header_length)
        if sum16(data[:header_length]) != 0:
            raise place.error(50, "volume header checksum 0x%04X is wrong" % struct.unpack_from("<H", data, 50))
        check_block_map(data, header_length, self.length, place)
        self.polarity = 1 if attributes & FVB2_ERASE_POLARITY else 0
        self.erased = 0xFF if self.polarity else 0x00
        start = header_length
        if ext_offset:
            if ext_offset < header_length or ext_offset + FV_EXT_HEADER_SIZE > self.length:
                raise place.error(52, "volume extended header offset 0x%X" % ext_offset)
            ext_size = struct.unpack_from("<I", data, ext_offset + 16)[0]
            if ext_size < FV_EXT_HEADER_SIZE or ext_offset + ext_size > self.length:
                raise place.error(ext_offset + 16, "volume extended header size 0x%X" % ext_size)
            check_ext_entries(data, ext_offset, ext_size, place)
            start = ext_offset + ext_size
        self.data = bytes(data)
        self.files = []
        self.end = self.parse_files(align(start, 8))

    def parse_files(self, offset):
        while offset < self.length:
            left = self.length - offset
            header = self.data[offset:offset + min(left, FILE_HEADER_SIZE)]
            if all(b == self.erased for b in header):
                if self.data.count(bytes([self.erased]), offset) != left:
                    raise self.place.error(offset, "data after free space")
                return offset
            if left < FILE_HEADER_SIZE:
                raise self.place.error(offset, "%d bytes after the last file, too few for a file header" % left)
            size = int.from_bytes(header[20:23], "little")
            header_size = FILE_HEADER_SIZE
            if header[19] & FFS_ATTRIB_LARGE_FILE:
                if self.filesystem != FFS3_GUID or left < FILE_HEADER2_SIZE:
                    raise self.place.error(offset + 19, "large-file attribute outside an FFS3 volume or past its end")
                size = struct.unpack_from("<Q", self.data, offset + FILE_HEADER_SIZE)[0]
                header_size = FILE_HEADER2_SIZE
            if size < header_size or size > left:
                raise self.place.error(offset + 20, "file size 0x%X runs past the volume (0x%X left)" % (size, left))
            ffs = FfsFile(offset, self.data[offset:offset + header_size], self.data[offset + header_size:offset + size],
                          self.polarity)
            check_file(ffs, self.place.at(offset))
            self.files.append(ffs)
            offset = align(offset + size, 8)
        return self.length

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
            raise ImageError("%s offset 0x%X: the files need 0x%X bytes, the volume has 0x%X"
                             % (self.place.space, self.place.base, len(out), self.length))
        out += bytes([self.erased]) * (self.length - len(out))
        return bytes(out)


def split_volumes(image):
    """The (offset, bytes) of each volume, back to back to the image's end."""
    volumes = []
    offset = 0
    place = Place("image")
    while offset < len(image):
        if len(image) - offset < FV_HEADER_FIXED:
            raise place.error(offset, "0x%X bytes after the last volume, too few for a volume header"
                              % (len(image) - offset))
        if image[offset + 40:offset + 44] != FV_SIGNATURE:
            raise place.error(offset + 40, "no firmware volume signature")
        length = struct.unpack_from("<Q", image, offset + 32)[0]
        if length < FV_HEADER_FIXED or length > len(image) - offset:
            raise place.error(offset + 32, "volume length 0x%X runs past the image (0x%X left)"
                              % (length, len(image) - offset))
        volumes.append((offset, image[offset:offset + length]))
        offset += length
    if not volumes:
        raise place.error(0, "empty image")
    return volumes


def check_reset_vector_volume(volumes, place):
    """The last volume holds the reset vector: its volume top file ends it."""
    offset, volume = volumes[-1]
    top = volume.files[-1] if volume.files else None
    if len(volumes) < 2 or top is None or top.name != VOLUME_TOP_FILE_GUID or \
            top.offset + len(top.encode()) != volume.length:
        raise place.error(offset, "the last volume does not end with the volume top file %s (no reset vector)"
                          % VOLUME_TOP_FILE_GUID)


# ---- The compressed stream

def decompress(payload, place):
    if len(payload) < 13:
        raise place.error(0, "LZMA stream of %d bytes is shorter than its header" % len(payload))
    size = struct.unpack_from("<Q", payload, 5)[0]
    if size > MAX_STREAM:
        raise place.error(5, "LZMA header's uncompressed size 0x%X is more than 0x%X" % (size, MAX_STREAM))
    decoder = lzma.LZMADecompressor(format=lzma.FORMAT_ALONE)
    try:
        raw = decoder.decompress(payload, max_length=size + 1)
    except lzma.LZMAError as error:
        raise place.error(0, "LZMA stream does not decompress: %s" % error)
    if len(raw) != size or not decoder.eof:
        raise place.error(5, "LZMA header's uncompressed size is 0x%X, the stream %s" %
                          (size, "gives 0x%X" % len(raw) if len(raw) <= size else "gives more"))
    return raw


def compress(raw, dict_size):
    """An LZMA stream as the firmware's decompressor reads it: the 13-byte
    header with the real uncompressed length (Python writes 'unknown')."""
    stream = bytearray(lzma.compress(raw, format=lzma.FORMAT_ALONE,
                                     filters=[{"id": lzma.FILTER_LZMA1, "preset": 6, "dict_size": dict_size}]))
    stream[5:13] = struct.pack("<Q", len(raw))
    return bytes(stream)


def parse_stream(stream):
    """The decompressed stream's sections and the volumes in its
    volume-image sections, as (section index, Volume)."""
    place = Place("stream")
    sections = parse_sections(stream, place)
    offsets = section_offsets(sections)
    for section, offset in zip(sections, offsets):
        if section.kind not in (SECTION_VOLUME_IMAGE, SECTION_RAW):
            raise place.error(offset + 3, "section type 0x%02X in the LZMA stream, which holds volume images and "
                              "RAW pads only" % section.kind)
    inner = [(index, Volume(s.payload, place.at(offsets[index] + len(s.header))))
             for index, s in enumerate(sections) if s.kind == SECTION_VOLUME_IMAGE]
    if not inner:
        raise place.error(0, "no volume-image section in the LZMA stream")
    return sections, inner


class CodeImage:
    """The code image: the outer volumes, the first one's compressed file
    and the volume images inside the stream."""

    def __init__(self, image):
        if len(image) > MAX_IMAGE:
            raise ImageError("image of 0x%X bytes is more than the largest flash part (0x%X)" % (len(image), MAX_IMAGE))
        self.image = bytes(image)
        place = Place("image")
        self.volumes = split_volumes(self.image)
        parsed = [Volume(data, place.at(offset)) for offset, data in self.volumes]
        check_reset_vector_volume(list(zip((o for o, _ in self.volumes), parsed)), place)
        self.outer = parsed[0]
        if len(self.outer.files) != 1 or self.outer.files[0].kind != FILE_TYPE_VOLUME_IMAGE:
            raise place.error(0, "the first volume holds %d file(s); expected one FIRMWARE_VOLUME_IMAGE file"
                              % len(self.outer.files))
        self.outer_file = self.outer.files[0]
        body = place.at(self.outer_file.offset + len(self.outer_file.header))
        sections = parse_sections(self.outer_file.body, body)
        if len(sections) != 1 or sections[0].kind != SECTION_GUID_DEFINED or \
                guid_of_section(sections[0]) != LZMA_SECTION_GUID:
            raise body.error(0, "file %s: expected one LZMA GUID-defined section, found %d section(s)"
                             % (self.outer_file.name, len(sections)))
        self.guided = sections[0]
        if len(self.guided.header) != LZMA_DATA_OFFSET:
            raise body.error(20, "LZMA section data offset 0x%X is not 0x%X" % (len(self.guided.header),
                                                                                LZMA_DATA_OFFSET))
        attributes = guided_attributes(self.guided)
        if attributes & ~GUIDED_ATTRIBUTES or not attributes & GUIDED_PROCESSING_REQUIRED:
            raise body.error(22, "LZMA section attributes 0x%04X: processing-required must be set, no other bits "
                             "than 0x%04X" % (attributes, GUIDED_ATTRIBUTES))
        self.dict_size = struct.unpack_from("<I", self.guided.payload, 1)[0] if len(self.guided.payload) >= 5 else 0
        self.stream = decompress(self.guided.payload, body.at(LZMA_DATA_OFFSET))
        self.inner_sections, self.inner = parse_stream(self.stream)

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
        given = set()
        for ffs in new_files:
            if ffs.name in existing:
                raise ImageError("file %s is already in the DXE volume" % ffs.name)
            if ffs.name in given:
                raise ImageError("file %s is given twice" % ffs.name)
            given.add(ffs.name)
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
    fault = depex_error(bytes(out))
    if fault:
        raise ImageError("dependency expression %r: %s" % (expression, fault))
    return bytes(out)


def ui_text(ui):
    """The UI section's payload: UCS-2 text and its NUL."""
    if not ui or "\0" in ui or any(ord(c) > 0xFFFF or 0xD800 <= ord(c) <= 0xDFFF for c in ui):
        raise ImageError("UI name %r is not a name UCS-2 can hold (non-empty, no NUL, no surrogate or byte that "
                         "is not UTF-8, no character past U+FFFF)" % ui)
    return (ui + "\0").encode("utf-16-le")


def driver_file(name, ui, pe32, depex):
    """A DRIVER file: dependency expression, PE32 image and UI name."""
    fault = pe_image_error(pe32, DRIVER_SUBSYSTEMS, (PE_MACHINE_X64,))
    if fault:
        raise ImageError("%s: not a PE32+ driver image for the DXE volume: %s" % (ui, fault))
    text = ui_text(ui)
    sections = [
        Section(SECTION_DXE_DEPEX, section_header(SECTION_DXE_DEPEX, len(depex)), depex),
        Section(SECTION_PE32, section_header(SECTION_PE32, len(pe32)), pe32),
        Section(SECTION_USER_INTERFACE, section_header(SECTION_USER_INTERFACE, len(text)), text),
    ]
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
    if ffs.kind not in SECTIONED_FILE_TYPES:
        return ""
    for section in parse_sections(ffs.body, Place("file %s" % ffs.name)):
        if section.kind == SECTION_USER_INTERFACE:
            return section.payload.decode("utf-16-le").rstrip("\0")
    return ""


def printable(text):
    """A name from the image for the terminal: control characters escaped."""
    return "".join(c if c.isprintable() else "\\x%02X" % ord(c) if ord(c) < 0x100 else "\\u%04X" % ord(c)
                   for c in text)


def describe(code):
    lines = []
    for offset, data in code.volumes:
        lines.append("volume 0x%06X length 0x%X" % (offset, len(data)))
    lines.append("outer file %s: LZMA stream 0x%X bytes compressed, 0x%X uncompressed"
                 % (code.outer_file.name, len(code.guided.payload), len(code.stream)))
    return "\n".join(lines + describe_inner(code.inner))


def describe_inner(inner):
    """The listing's lines for the inner volumes and their files."""
    lines = []
    for index, volume in inner:
        lines.append("inner volume %d: length 0x%X, %d files, 0x%X free" % (index, volume.length, len(volume.files),
                                                                          volume.free))
        for ffs in volume.files:
            lines.append("  %s %-22s %s" % (ffs.name, FILE_TYPES.get(ffs.kind, "0x%02X" % ffs.kind),
                                            printable(ui_name(ffs))))
    return lines


# ---- Output

class OutputError(ImageError):
    """An output that cannot be written; the message is about the output."""

    def __init__(self, path, text):
        ImageError.__init__(self, text)
        self.path = path


def same_file(a, b):
    try:
        return os.path.samefile(a, b)
    except OSError:
        return False


# As the kernel's path resolution gives up.
MOST_LINKS = 40


class Output:
    """Where an output path leads, found before any work: one of this
    process's descriptors (/dev/stdout, /dev/fd/N, /proc/self/fd/N),
    written where it stands; a device or a pipe, written as it is; or a
    regular file or none yet, written beside itself and renamed over it. A
    symbolic link is followed and stays a link."""

    def __init__(self, given):
        self.given = given
        self.descriptor = None
        self.device = False
        self.exists = False
        path = given
        own_descriptors = os.path.join("/proc", str(os.getpid()), "fd")
        for _ in range(MOST_LINKS + 1):
            folder, name = os.path.split(path)
            if name in ("", ".", ".."):
                raise OutputError(given, "is a folder")
            real_folder = os.path.realpath(folder or ".")
            if not os.path.isdir(real_folder):
                raise OutputError(given, "cannot be written: the folder %s does not exist" % (folder or "."))
            if real_folder == own_descriptors and name.isdigit() and name.isascii():
                self.descriptor = int(name)
                try:
                    info = os.fstat(self.descriptor)
                except OSError as error:
                    raise OutputError(given, "cannot be written: %s" % error.strerror)
                self.identity = (info.st_dev, info.st_ino)
                self.exists = True
                return
            full = os.path.join(real_folder, name)
            try:
                info = os.lstat(full)
            except FileNotFoundError:
                self.path = full
                self.folder = real_folder
                return
            except OSError as error:
                raise OutputError(given, "cannot be written: %s" % error.strerror)
            if stat.S_ISLNK(info.st_mode):
                path = os.path.join(real_folder, os.readlink(full))
                continue
            if stat.S_ISDIR(info.st_mode):
                raise OutputError(given, "is a folder")
            self.path = full
            self.folder = real_folder
            self.exists = True
            self.device = not stat.S_ISREG(info.st_mode)
            self.identity = (info.st_dev, info.st_ino)
            self.mode = stat.S_IMODE(info.st_mode)
            return
        raise OutputError(given, "cannot be written: %s" % os.strerror(errno.ELOOP))

    def check_writable(self):
        """What would fail only once written is refused before the work: a
        file that its owner may not write (a read-only image is not
        replaced), a folder that takes no new file."""
        if self.descriptor is not None or self.device:
            return
        if self.exists and not os.access(self.path, os.W_OK):
            raise OutputError(self.given, "cannot be written: %s" % os.strerror(errno.EACCES))
        if not os.access(self.folder, os.W_OK | os.X_OK):
            raise OutputError(self.given, "cannot be written in %s: %s" % (self.folder, os.strerror(errno.EACCES)))

    def is_standard_output(self):
        try:
            info = os.fstat(sys.stdout.fileno())
        except (OSError, ValueError):
            return False
        return self.exists and not stat.S_ISCHR(info.st_mode) and self.identity == (info.st_dev, info.st_ino)

    def write(self, data):
        """Writes data whole or not at all; a write error names the output."""
        try:
            if self.descriptor is not None:
                write_all(self.descriptor, data)
            elif self.device:
                descriptor = os.open(self.path, os.O_WRONLY | os.O_TRUNC | os.O_NOCTTY | os.O_CLOEXEC)
                try:
                    write_all(descriptor, data)
                finally:
                    os.close(descriptor)
            else:
                self.write_beside(data)
        except OSError as error:
            raise OutputError(self.given, "cannot be written: %s" % (error.strerror or error))

    def write_beside(self, data):
        """A file is written beside itself under a short temporary name and
        renamed over the old one only when complete, keeping its mode."""
        if self.exists:
            mode = self.mode
        else:
            umask = os.umask(0)
            os.umask(umask)
            mode = 0o666 & ~umask
        handle, temporary = tempfile.mkstemp(prefix=".fv", dir=self.folder)
        try:
            with os.fdopen(handle, "wb") as out:
                out.write(data)
                out.flush()
                os.fsync(out.fileno())
            os.chmod(temporary, mode)
            os.replace(temporary, self.path)
        except BaseException:
            os.unlink(temporary)
            raise


def write_all(descriptor, data):
    view = memoryview(data)
    while view:
        view = view[os.write(descriptor, view):]


class Stopped(Exception):
    """A signal asked the tool to stop."""


def stop_on_signal(number, _frame):
    raise Stopped("stopped by signal %d" % number)


# ---- Command line

class NewFileAction(argparse.Action):
    """Keeps --file and --freeform in one list, in command-line order."""

    def __call__(self, parser, namespace, values, option_string=None):
        getattr(namespace, self.dest).append((option_string, values))


def read_new_file(option, values):
    if option == "--freeform":
        guid, data_path = values
        return freeform_file(parse_guid(guid), read_bounded(data_path, "data file"))
    guid, ui, pe32_path, depex = values
    return driver_file(parse_guid(guid), ui, read_bounded(pe32_path, "PE32 image"), depex_bytes(depex))


def inputs_of(args):
    return [values[1] if option == "--freeform" else values[2] for option, values in args.new]


def run(args):
    out = None
    if args.command != "list":
        # The output is looked at before the work, so that an output that
        # cannot be written is said at once, by its name.
        out = Output(args.out)
        out.check_writable()
    if args.command == "depex":
        out.write(depex_bytes(args.expression))
        return
    code = CodeImage(read_bounded(args.image, "image"))
    if args.command == "list":
        print(describe(code))
        return
    for path in inputs_of(args):
        if same_file(path, args.out):
            raise ImageError("output %s is the input %s" % (args.out, path))
    files = [read_new_file(option, values) for option, values in args.new]
    patched = code.with_files(files)
    CodeImage(patched)  # the result must parse as an image of the same kind
    out.write(patched)
    # Standard output that carries the image gets nothing else.
    print("%s: %d file(s) added to the DXE volume" % (args.out, len(files)),
          file=sys.stderr if out.is_standard_output() or out.descriptor == 1 else sys.stdout)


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
    depex = commands.add_parser("depex", help="write a dependency expression's opcodes (a .depex file)")
    depex.add_argument("expression", metavar="DEPEX")
    depex.add_argument("out")
    args = parser.parse_args(argv)
    if args.command == "add" and not args.new:
        add.error("nothing to add: give --file or --freeform")
    for number in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, stop_on_signal)
    try:
        run(args)
        sys.stdout.flush()
        return 0
    except (ImageError, OSError, MemoryError, Stopped, KeyboardInterrupt) as error:
        if isinstance(error, BrokenPipeError):
            # The reader went away: say nothing more to it.
            os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        text = str(error) or type(error).__name__
        if isinstance(error, OutputError):
            subject = error.path
        else:
            subject = args.out if args.command == "depex" else args.image
        print("FirmwareVolume.py: %s: %s" % (subject, text), file=sys.stderr)
        return 2


if __name__ == "__main__":
    sys.exit(main())
