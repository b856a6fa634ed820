#!/usr/bin/env python3
"""Checks the firmware-volume tool on the firmware's code image: an image
with nothing added comes back byte for byte; the image the build patched
holds the added files after every original one, with the same volume sizes,
and parses in UEFIExtract (an independent parser); what `add` writes is
the formats' bytes (depex opcodes and EFI_GUID bytes, PE32, UCS-2 UI text and
its NUL, RAW sections, file headers); requests and corrupt images it does not
take are refused with status 2 and a message naming the offset and the
field; the output is whole or absent."""
import argparse
import contextlib
import io
import lzma
import os
import resource
import shutil
import stat
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import FirmwareVolume as fv  # noqa: E402

FAULTS = []


def check(passed, what):
    print(("PASS " if passed else "FAIL ") + what)
    if not passed:
        FAULTS.append(what)


def refused(image, expected):
    """The error CodeImage raises for image, checked to contain expected."""
    try:
        fv.CodeImage(image)
    except fv.ImageError as error:
        return expected in str(error), str(error)
    return False, "accepted"


def guid_bytes(text):
    """EFI_GUID layout, written out here rather than taken from the tool:
    Data1, Data2 and Data3 little-endian, Data4 as it reads."""
    parts = text.split("-")
    return (bytes.fromhex(parts[0])[::-1] + bytes.fromhex(parts[1])[::-1] + bytes.fromhex(parts[2])[::-1]
            + bytes.fromhex(parts[3]) + bytes.fromhex(parts[4]))


def pe_image(machine=0x8664, subsystem=11, signature=b"PE\0\0"):
    """The smallest image the tool takes as a PE32+ driver: MZ, PE header,
    optional header with its subsystem."""
    image = bytearray(0x40 + 24 + 0xF0)
    image[:2] = b"MZ"
    struct.pack_into("<I", image, 0x3C, 0x40)
    image[0x40:0x44] = signature
    struct.pack_into("<HH", image, 0x44, machine, 0)
    struct.pack_into("<H", image, 0x54, 0xF0)
    struct.pack_into("<HH", image, 0x58, 0x20B, 0)
    struct.pack_into("<H", image, 0x58 + 68, subsystem)
    struct.pack_into("<I", image, 0x58 + 60, len(image))     # SizeOfHeaders: no sections, the file ends there
    return bytes(image)


def section(kind, payload):
    return (4 + len(payload)).to_bytes(3, "little") + bytes([kind]) + payload


def padded(data):
    return data + b"\0" * (-len(data) % 4)


def run_tool(*argv):
    """The tool's exit status and what it wrote to stderr, run in this process."""
    errors = io.StringIO()
    with contextlib.redirect_stderr(errors), contextlib.redirect_stdout(io.StringIO()):
        try:
            status = fv.main([str(a) for a in argv])
        except SystemExit as stop:
            status = stop.code
    return status, errors.getvalue()


def check_round_trip(original):
    code = fv.CodeImage(original)
    check(code.with_files([]) == original, "nothing added: the image comes back byte for byte")


def check_patched(original, patched, expected, freeform):
    before, after = fv.CodeImage(original), fv.CodeImage(patched)
    check(after.with_files([]) == patched, "the patched image, with nothing more added, comes back byte for byte")
    check(len(patched) == len(original), "image size unchanged (0x%X)" % len(patched))
    check([len(d) for _, d in after.volumes] == [len(d) for _, d in before.volumes], "volume lengths unchanged")
    check(patched[len(after.volumes[0][1]):] == original[len(before.volumes[0][1]):],
          "the volumes after the first are untouched")
    check(len(after.stream) == len(before.stream), "uncompressed stream length unchanged (0x%X)" % len(after.stream))
    check(struct.unpack_from("<Q", after.guided.payload, 5)[0] == len(after.stream),
          "LZMA header holds the real uncompressed length")
    check([v.length for _, v in after.inner] == [v.length for _, v in before.inner], "inner volume lengths unchanged")
    _, dxe_before = before.dxe_volume()
    _, dxe_after = after.dxe_volume()
    old = [f.encode() for f in dxe_before.files]
    check([f.encode() for f in dxe_after.files[:len(old)]] == old, "every original DXE file kept, in order, unchanged")
    added = [f for f in dxe_after.files[len(old):] if f.kind != fv.FILE_TYPE_FREEFORM]
    check_freeform_bodies([f for f in dxe_after.files[len(old):] if f.kind == fv.FILE_TYPE_FREEFORM], freeform)
    got = [(str(f.name).upper(), fv.ui_name(f)) for f in added]
    check(got == expected, "added files %s, expected %s" % (got, expected))
    for ffs in added:
        sections = fv.parse_sections(ffs.body, fv.Place("file"))
        kinds = [s.kind for s in sections]
        check(ffs.kind == fv.FILE_TYPE_DRIVER and kinds == [fv.SECTION_DXE_DEPEX, fv.SECTION_PE32,
                                                             fv.SECTION_USER_INTERFACE],
              "%s: a DRIVER file with depex, PE32 and UI sections" % fv.ui_name(ffs))


# What `add` writes, against the formats byte for byte. The GUIDs' bytes are
# spelled out; one is the PCD protocol's, whose EFI_GUID bytes are well known.
PCD_PROTOCOL = "11B34006-D85B-4D0A-A290-D5A571310EF7"
PCD_PROTOCOL_BYTES = bytes.fromhex("0640B3115BD80A4DA290D5A571310EF7")
TABLE_PROTOCOL = "3724CF01-00C2-9762-11B3-0EA8AA897200"
WRITTEN_DRIVERS = [
    # GUID, UI name, dependency expression, its opcodes
    ("0E3B575A-EC34-4CD8-BB81-EE98EA291E5B", "KelVrtThunderboltDxe",
     "PUSH %s PUSH %s AND END" % (TABLE_PROTOCOL, PCD_PROTOCOL),
     b"\x02" + guid_bytes(TABLE_PROTOCOL) + b"\x02" + PCD_PROTOCOL_BYTES + b"\x03\x08"),
    ("115BF96B-3561-4DB2-94CC-9648101B91FD", "Dxe \u00e9",     # a name past ASCII, an odd-length depex
     "SOR PUSH %s END" % PCD_PROTOCOL, b"\x09\x02" + PCD_PROTOCOL_BYTES + b"\x08"),
    ("A1E2B3C4-0000-4A5B-8C9D-0123456789AD", "After", "AFTER %s END" % PCD_PROTOCOL,
     b"\x01" + PCD_PROTOCOL_BYTES + b"\x08"),
    ("A1E2B3C4-0000-4A5B-8C9D-0123456789AC", "T",
     "TRUE FALSE OR NOT END", b"\x06\x07\x04\x05\x08"),
]


def check_written_bytes(original, work):
    """The drivers' bytes, with FREEFORM files given between them: every
    new file lands in the order of the command line, --file and --freeform
    interleaved."""
    pe = os.path.join(work, "driver.efi")
    with open(pe, "wb") as out:
        out.write(pe_image())
    out = os.path.join(work, "written.fd")
    argv = ["add", original, out]
    order = []
    for index, (guid, ui, depex, _) in enumerate(WRITTEN_DRIVERS):
        argv += ["--file", guid, ui, pe, depex]
        order.append(guid)
        if index in (0, 2):
            freeform_guid, data = FREEFORM_FILES[index // 2]
            path = os.path.join(work, "between%d.bin" % index)
            with open(path, "wb") as data_file:
                data_file.write(data)
            argv += ["--freeform", freeform_guid, path]
            order.append(freeform_guid)
    status, errors = run_tool(*argv)
    check(status == 0, "add of the byte-checked drivers succeeds (%s)" % errors.strip())
    if status != 0:
        return
    check(guid_bytes(PCD_PROTOCOL) == PCD_PROTOCOL_BYTES, "the test's EFI_GUID layout matches a known GUID's bytes")
    _, before = fv.CodeImage(open(original, "rb").read()).dxe_volume()
    _, after = fv.CodeImage(open(out, "rb").read()).dxe_volume()
    added = after.files[len(before.files):]
    check([str(f.name).upper() for f in added] == order, "--file and --freeform interleaved keep their command-line "
          "order: %s" % [str(f.name).upper() for f in added])
    check_freeform_bodies([f for f in added if f.kind == fv.FILE_TYPE_FREEFORM], FREEFORM_FILES)
    added = [f for f in added if f.kind != fv.FILE_TYPE_FREEFORM]
    check(len(added) == len(WRITTEN_DRIVERS), "%d files added" % len(added))
    for ffs, (guid, ui, depex, opcodes) in zip(added, WRITTEN_DRIVERS):
        text = ui.encode("utf-16-le") + b"\0\0"
        body = padded(section(0x13, opcodes)) + padded(section(0x10, pe_image())) + section(0x15, text)
        header = ffs.header
        check(body == ffs.body, "%s: depex opcodes and GUIDs, PE32 bytes, UCS-2 UI text and its NUL as the formats "
              "lay them out" % ui)
        check(header[:16] == guid_bytes(guid) and header[18:23] == bytes([0x07, 0]) + (24 + len(body)).to_bytes(3,
              "little") and header[17] == 0xAA and header[23] == 0xF8,
              "%s: file header: name in EFI_GUID layout, DRIVER, no attributes, size, fixed checksum, valid state"
              % ui)
        check((sum(header[:17]) + sum(header[18:23])) & 0xFF == 0, "%s: header checksum" % ui)


def check_large_file_header():
    """A body too large for the 24-bit file size gets the large-file header:
    the attribute, the 24-bit size zero, the 64-bit size after it, the header
    checksum over all 32 bytes; one byte less keeps the plain header. The
    reader takes both back."""
    name = fv.parse_guid("0E3B575A-EC34-4CD8-BB81-EE98EA291E5B")
    for length, large in [(0xFFFFFF - 24, False), (0xFFFFFF - 23, True)]:
        body = bytes(length)
        header = fv.make_file_header(name, 0x01, 0, body, 1)     # a RAW file: its body is not read as sections
        if large:
            fields = len(header) == 32 and header[19] == 0x01 and header[20:23] == b"\0\0\0" and \
                struct.unpack_from("<Q", header, 24)[0] == 32 + length
        else:
            fields = len(header) == 24 and header[19] == 0 and header[20:23] == (24 + length).to_bytes(3, "little")
        summed = (sum(header) - header[17] - header[23]) & 0xFF == 0
        try:
            fv.check_file(fv.FfsFile(0, header, body, 1), fv.Place("file"))
            read_back = "read back"
        except fv.ImageError as error:
            read_back = str(error)
        check(fields and summed and read_back == "read back", "a body of 0x%X bytes: %s file header, its checksum, "
              "%s" % (length, "large (24-bit size zero)" if large else "plain", read_back))


def check_depex_kinds():
    """What each dispatcher takes: the DXE one BEFORE, AFTER and SOR, the MM
    one BEFORE and AFTER, the PEI one none of them."""
    after = bytes([0x01]) + PCD_PROTOCOL_BYTES + b"\x08"
    before = bytes([0x00]) + PCD_PROTOCOL_BYTES + b"\x08"
    sor = b"\x09\x02" + PCD_PROTOCOL_BYTES + b"\x08"
    for kind, name, code, expected in [
            (fv.SECTION_DXE_DEPEX, "DXE", after, None), (fv.SECTION_DXE_DEPEX, "DXE", before, None),
            (fv.SECTION_DXE_DEPEX, "DXE", sor, None),
            (fv.SECTION_MM_DEPEX, "MM", after, None), (fv.SECTION_MM_DEPEX, "MM", before, None),
            (fv.SECTION_MM_DEPEX, "MM", sor, "opcode 0x09 at byte 0 is not a dependency opcode here"),
            (fv.SECTION_PEI_DEPEX, "PEI", after, "opcode 0x01 at byte 0 is not a dependency opcode here"),
            (fv.SECTION_PEI_DEPEX, "PEI", before, "opcode 0x00 at byte 0 is not a dependency opcode here"),
            (fv.SECTION_PEI_DEPEX, "PEI", sor, "opcode 0x09 at byte 0 is not a dependency opcode here"),
            (fv.SECTION_PEI_DEPEX, "PEI", b"\x06\x08", None)]:
        got = fv.depex_error(code, kind)
        check(got == expected, "a %s dependency expression %s: %s" % (name, code[:1].hex(), got or "taken"))


def check_refused_requests(original, work):
    """Requests the tool refuses, exit status 2 and a message, the output not
    written."""
    pe = os.path.join(work, "good.efi")
    images = {"good.efi": pe_image(), "nomz.efi": b"\0" * 0x200, "nope.efi": pe_image(signature=b"PX\0\0"),
              "ia32.efi": pe_image(machine=0x14C), "app.efi": pe_image(subsystem=10), "tail.efi": pe_image() + b"\0" * 8, "data.bin": b"\x01\x02"}
    for name, data in images.items():
        with open(os.path.join(work, name), "wb") as out:
            out.write(data)
    big, largest = os.path.join(work, "big.fd"), os.path.join(work, "largest.fd")
    for path, size in [(big, fv.MAX_IMAGE + 1), (largest, fv.MAX_IMAGE)]:
        with open(path, "wb") as out:
            out.truncate(size)
    here = lambda name: os.path.join(work, name)  # noqa: E731
    guid, other = "0E3B575A-EC34-4CD8-BB81-EE98EA291E5B", "115BF96B-3561-4DB2-94CC-9648101B91FD"
    existing = str(fv.CodeImage(open(original, "rb").read()).dxe_volume()[1].files[3].name)
    out = here("refused.fd")
    cases = [
        ("a depex without END", ["--file", guid, "A", pe, "PUSH %s" % guid], "no END"),
        ("AND with one value", ["--file", guid, "A", pe, "PUSH %s AND END" % guid], "AND at byte 17 needs two"),
        ("END with two values", ["--file", guid, "A", pe, "TRUE TRUE END"], "leaves 2 values"),
        ("opcodes after END", ["--file", guid, "A", pe, "TRUE END TRUE END"], "after END"),
        ("BEFORE not first", ["--file", guid, "A", pe, "TRUE BEFORE %s END" % guid], "BEFORE at byte 1 is not"),
        ("AFTER not alone", ["--file", guid, "A", pe, "AFTER %s TRUE AND END" % guid], "AFTER at byte 0 is not"),
        ("SOR not first", ["--file", guid, "A", pe, "TRUE SOR END"], "SOR at byte 1 is not"),
        ("an unknown opcode", ["--file", guid, "A", pe, "PUSHED %s END" % guid], "unknown opcode 'PUSHED'"),
        ("PUSH without a GUID", ["--file", guid, "A", pe, "PUSH"], "PUSH needs a GUID"),
        ("a GUID that is not one", ["--file", guid + "0", "A", pe, "TRUE END"], "not a GUID"),
        ("two new files, one GUID", ["--file", guid, "A", pe, "TRUE END", "--freeform", guid.lower(),
                                     here("data.bin")], "given twice"),
        ("a GUID already in the volume", ["--freeform", existing, here("data.bin")], "already in the DXE volume"),
        ("no MZ", ["--file", guid, "A", here("nomz.efi"), "TRUE END"], "no MZ header"),
        ("no PE header", ["--file", guid, "A", here("nope.efi"), "TRUE END"], "no PE header at 0x40"),
        ("an IA32 image", ["--file", guid, "A", here("ia32.efi"), "TRUE END"], "machine 0x014C is not X64"),
        ("an application", ["--file", guid, "A", here("app.efi"), "TRUE END"], "subsystem 10 is not 11"),
        ("bytes after the PE image", ["--file", guid, "A", here("tail.efi"), "TRUE END"],
         "the image's sections end at 0x148, the data holds 0x150 bytes"),
        ("an empty UI name", ["--file", guid, "", pe, "TRUE END"], "UI name ''"),
        ("a NUL in the UI name", ["--file", guid, "A\0B", pe, "TRUE END"], "UI name"),
        ("a UI name past UCS-2", ["--file", guid, "A\U0001F600", pe, "TRUE END"], "UI name"),
        ("a UI name of bytes that are not UTF-8", ["--file", guid, os.fsdecode(b"A\xff"), pe, "TRUE END"],
         "UI name 'A\\udcff'"),
        ("a PE32 that is a device", ["--file", guid, "A", "/dev/zero", "TRUE END"], "not a regular file"),
        ("output onto a data file", ["--freeform", other, here("data.bin")], "is the input"),
    ]
    for name, tail, expected in cases:
        target = here("data.bin") if name == "output onto a data file" else out
        status, errors = run_tool("add", original, target, *tail)
        written = os.path.exists(out)
        if written:
            os.unlink(out)
        check(status == 2 and expected in errors and not written and
              open(here("data.bin"), "rb").read() == images["data.bin"],
              "refused: %s (%s)" % (name, errors.strip()))
    for name, image, expected in [("the image /dev/zero", "/dev/zero", "not a regular file"),
                                  ("an image past the largest flash part", big, "more than the largest flash part"),
                                  ("an image as large as the largest flash part, read", largest,
                                   "image offset 0x28: no firmware volume signature"),
                                  ("a missing image", here("missing.fd"), "No such file")]:
        status, errors = run_tool("list", image)
        check(status == 2 and expected in errors, "refused: %s (%s)" % (name, errors.strip()))


def flipped(image, offset, mask=0x01, fix=None):
    """image with the byte at offset XORed with mask; fix re-makes the
    checksum of the header it names so that a later check is reached."""
    data = bytearray(image)
    data[offset] ^= mask
    if fix is not None:
        kind, start = fix
        if kind == "volume":
            length = struct.unpack_from("<H", data, start + 48)[0]
            data[start + 50:start + 52] = b"\0\0"
            struct.pack_into("<H", data, start + 50, -sum(struct.unpack_from("<%dH" % (length // 2), data, start))
                             & 0xFFFF)
        else:
            data[start + 16] = 0
            data[start + 16] = -(sum(data[start:start + 17]) + sum(data[start + 18:start + 23])) & 0xFF
    return bytes(data)


def with_stream(code, mutate):
    """The image with its decompressed stream changed by mutate, recompressed."""
    stream = bytearray(code.stream)
    mutate(stream)
    compressed = bytearray(lzma.compress(bytes(stream), format=lzma.FORMAT_ALONE,
                                         filters=[{"id": lzma.FILTER_LZMA1, "preset": 0, "dict_size": 1 << 20}]))
    compressed[5:13] = struct.pack("<Q", len(stream))
    guided = fv.resize_section(code.guided, bytes(compressed))
    outer = code.outer.encode([fv.rebuilt_file(code.outer_file, fv.encode_sections([guided]))])
    return outer + code.image[len(outer):]


def dxe_file_section(code, name, kind):
    """The stream offset of the given section of the file called name (in
    any inner volume: PEIMs too)."""
    volume = [v for _, v in code.inner if any(fv.ui_name(f) == name for f in v.files)][0]
    base = volume.place.base
    ffs = [f for f in volume.files if fv.ui_name(f) == name][0]
    sections = fv.parse_sections(ffs.body, fv.Place("file"))
    at = [o for s, o in zip(sections, fv.section_offsets(sections)) if s.kind == kind][0]
    return base + ffs.offset + len(ffs.header) + at, ffs, volume


def check_corrupt_images(original):
    """Corrupt images, each refused with the offset and the field at fault:
    the image cut at each volume boundary and inside each header, every
    header field of the outer volumes, the outer file and its LZMA section
    changed, and headers inside the stream."""
    code = fv.CodeImage(original)
    second = code.volumes[1][0]
    top = fv.Volume(code.volumes[-1][1], fv.Place("image", second)).files[-1].offset + second
    outer_file, guided, lzma_at = 0x78, 0x90, 0xA8
    cases = [("cut to nothing", b"", "empty image")]
    for offset, data in code.volumes:
        for cut, expected in [(offset + len(data), "no reset vector" if offset == 0 else None),
                              (offset + 0x30, "too few for a volume header"),
                              (offset + 0x1000, "runs past the image")]:
            if expected:
                cases.append(("cut at 0x%X" % cut, original[:cut], expected))
    cases += [
        ("bytes after the last volume", original + b"\xff" * 0x10, "image offset 0x%X: 0x10 bytes after" % len(original)),
        ("volume signature", flipped(original, 40), "image offset 0x28: no firmware volume signature"),
        ("second volume signature", flipped(original, second + 40), "image offset 0x%X: no firmware" % (second + 40)),
        ("volume file system", flipped(original, 16), "image offset 0x10: volume file system"),
        ("volume length", flipped(original, 32 + 3, 0x40), "image offset 0x20: volume length 0x40348000 runs past"),
        ("volume attributes", flipped(original, 44), "image offset 0x32: volume header checksum"),
        ("volume header length", flipped(original, 48), "image offset 0x30: volume header length 0x49"),
        ("volume header checksum", flipped(original, 50, 0xFF), "image offset 0x32: volume header checksum"),
        ("volume extended header offset", flipped(original, 52, 0x70, ("volume", 0)),
         "image offset 0x34: volume extended header offset 0x10"),
        ("volume extended header size", flipped(original, 96 + 16 + 3, 0x80), "image offset 0x70: volume extended"),
        ("volume extended header entries", flipped(original, 96 + 16, 0x0C),
         "image offset 0x74: volume extended header entry of size 0xFFFF"),
        ("volume revision", flipped(original, 55), "image offset 0x37: volume header revision 3"),
        ("volume block map", flipped(original, 56), "image offset 0x32: volume header checksum"),
        ("volume block map, checksum made again", flipped(original, 56, 0x01, ("volume", 0)),
         "image offset 0x40: block map covers 0x349000"),
        ("file name", flipped(original, outer_file), "image offset 0x88: file"),
        ("file header checksum", flipped(original, outer_file + 16), "image offset 0x88: file"),
        ("file data checksum", flipped(original, outer_file + 17), "image offset 0x89: file"),
        ("file type", flipped(original, outer_file + 18, 0x09, ("file", outer_file)),
         "image offset 0x0: the first volume holds 1 file(s); expected one FIRMWARE_VOLUME_IMAGE"),
        ("file attributes", flipped(original, outer_file + 19, 0x40, ("file", outer_file)),
         "image offset 0x89: file 9e21fd93-9c72-4c15-8c4b-e77f1db2d792: data checksum 0xAA is wrong"),
        ("file size", flipped(original, outer_file + 22, 0x80, ("file", outer_file)),
         "image offset 0x8C: file size"),
        ("file state", flipped(original, outer_file + 23, 0x08), "image offset 0x8F: file"),
        ("section size", flipped(original, guided + 2, 0x80), "image offset 0x90: section size 0x970FF7 runs past"),
        ("section size, one short", flipped(original, guided), "image offset 0x171086: 0x1 bytes after the last"),
        ("section type", flipped(original, guided + 3, 0x40), "image offset 0x93: section type 0x42"),
        ("section type, another kind", flipped(original, guided + 3, 0x01), "image offset 0x90: file"),
        ("section GUID", flipped(original, guided + 4), "expected one LZMA GUID-defined section"),
        ("section data offset", flipped(original, guided + 20, 0x04), "image offset 0xA4: LZMA section data offset"),
        ("section data offset, high bit", flipped(original, guided + 21, 0x80), "image offset 0xA4: LZMA section data "
         "offset 0x8018 is not 0x18"),
        ("section attributes, processing not required", flipped(original, guided + 22, 0x01),
         "image offset 0xA6: LZMA section attributes 0x0000"),
        ("section attributes, a reserved bit", flipped(original, guided + 23, 0x80),
         "image offset 0xA6: LZMA section attributes 0x8001"),
        ("LZMA properties", flipped(original, lzma_at, 0xC0), "image offset 0xA8: LZMA stream does not decompress"),
        ("LZMA uncompressed size", flipped(original, lzma_at + 5), "image offset 0xAD: LZMA header's uncompressed"),
        ("LZMA uncompressed size past the bound", flipped(original, lzma_at + 8, 0x40),
         "image offset 0xAD: LZMA header's uncompressed size 0x40CE0090 is more"),
        ("volume top file one byte past its volume", flipped(original, top + 20, 0x01, ("file", top)),
         "image offset 0x%X: file size 0x579 runs past the volume (0x578 left)" % (top + 20)),
        ("volume top file", flipped(original, top, 0x01, ("file", top)),
         "image offset 0x%X: the last volume does not end with the volume top file" % second),
    ]
    index, dxe = code.dxe_volume()
    ui_at, ui_file, _ = dxe_file_section(code, "PcdDxe", fv.SECTION_USER_INTERFACE)
    pe_at, _, _ = dxe_file_section(code, "PcdDxe", fv.SECTION_PE32)
    depex_at, depex_file, _ = dxe_file_section(code, "RuntimeDxe", fv.SECTION_DXE_DEPEX)
    depex_size = int.from_bytes(code.stream[depex_at:depex_at + 3], "little")
    base = dxe.place.base
    ui_size = int.from_bytes(code.stream[ui_at:ui_at + 3], "little")
    swallowing = (ui_at - pe_at + ui_size).to_bytes(3, "little")
    stream_cases = [
        ("a volume-image section taken for another", lambda s: s.__setitem__(0x7F, 0x16),
         "stream offset 0x7F: section type 0x16 in the LZMA stream"),
        ("PE32 section swallowing the UI section", lambda s: s.__setitem__(slice(pe_at, pe_at + 3), swallowing),
         "PE32 section: the image's sections end at"),
        ("DXE volume header checksum", lambda s: s.__setitem__(base + 50, s[base + 50] ^ 1),
         "stream offset 0x%X: volume header checksum" % (base + 50)),
        ("DXE file header checksum", lambda s: s.__setitem__(base + ui_file.offset + 16, s[base + ui_file.offset + 16]
                                                              ^ 1), "stream offset 0x%X: file" % (base + ui_file.offset
                                                                                                 + 16)),
        ("UI section taken for a VERSION", lambda s: s.__setitem__(ui_at + 3, 0x14),
         "a second section of type 0x14"),
        ("UI text without its NUL", lambda s: s.__setitem__(slice(ui_at + len(fv.ui_text("PcdDxe")) + 2, ui_at +
                                                                  len(fv.ui_text("PcdDxe")) + 4), b"X\0"),
         "UI text does not end with a NUL"),
        ("UI text with a NUL before its NUL", lambda s: s.__setitem__(slice(ui_at + len(fv.ui_text("PcdDxe")),
                                                                            ui_at + len(fv.ui_text("PcdDxe")) + 2),
                                                                      b"\0\0"),
         "UI text holds a NUL before its end"),
        ("PE32 section without MZ", lambda s: s.__setitem__(pe_at + 4, 0x4E),
         "stream offset 0x%X: file 80cf7257-87ab-47f9-a3fe-d50b76d89541: PE32 section: no MZ" % (pe_at + 4)),
        ("depex END made AND", lambda s: s.__setitem__(depex_at + depex_size - 1, 0x03),
         "stream offset 0x%X: file %s: dependency expression: " % (depex_at + 4, depex_file.name)),
        # UCS-2 has no surrogates: a lone one is no character of a name.
        ("UI text with a UTF-16 surrogate", lambda s: s.__setitem__(slice(ui_at + 6, ui_at + 8), b"\x00\xd8"),
         "stream offset 0x%X: file %s: UI text holds a UTF-16 surrogate" % (ui_at + 4, ui_file.name)),
        # Free space is erased to the volume's end; a byte in it is a file
        # the reader would not see.
        ("a byte inside the DXE volume's free space", lambda s: s.__setitem__(base + dxe.end + dxe.free // 2, 0x00),
         "stream offset 0x%X: data after free space" % (base + dxe.end)),
        ("the last byte of the DXE volume's free space", lambda s: s.__setitem__(base + dxe.length - 1, 0xFE),
         "stream offset 0x%X: data after free space" % (base + dxe.end)),
    ]
    # The PEI dispatcher orders nothing: BEFORE, AFTER and SOR are no
    # opcodes of a PEI dependency expression.
    pei_at, pei_file, _ = dxe_file_section(code, "PcdPeim", fv.SECTION_PEI_DEPEX)
    for opcode, name in [(0x00, "BEFORE"), (0x01, "AFTER"), (0x09, "SOR")]:
        stream_cases.append(("%s in a PEI dependency expression" % name,
                             lambda s, opcode=opcode: s.__setitem__(pei_at + 4, opcode),
                             "stream offset 0x%X: file %s: dependency expression: opcode 0x%02X at byte 0 is not a "
                             "dependency opcode here" % (pei_at + 4, pei_file.name, opcode)))
    for name, mutate, expected in stream_cases:
        cases.append(("in the stream: " + name, with_stream(code, mutate), expected))
    for name, image, expected in cases:
        ok, message = refused(image, expected)
        check(ok, "refused: %s (%s)" % (name, message))


def check_cli_refusal(work):
    """Through the command: exit status 2, one line, no traceback."""
    bad = os.path.join(work, "not-an-image.fd")
    with open(bad, "wb") as image:
        image.write(b"\0" * 4096)
    result = subprocess.run([sys.executable, fv.__file__, "list", bad], capture_output=True, text=True)
    check(result.returncode == 2 and result.stderr.startswith("FirmwareVolume.py: %s: image offset 0x28: no firmware "
                                                              "volume signature" % bad)
          and len(result.stderr.splitlines()) == 1, "the command refuses a non-image with status 2 and a message (%r)"
          % result.stderr.strip())


def leftovers(directory):
    return [name for name in os.listdir(directory) if name.startswith(".fv")]


def check_output_writes(original, work):
    """The output is whole or absent: patching in place under a file-size
    limit fails with status 2 and leaves the input as it was and no
    temporary file; a link stays a link and its target gets the image; an
    existing output keeps its mode."""
    place = os.path.join(work, "writes")
    shutil.rmtree(place, ignore_errors=True)
    os.makedirs(place)
    image = os.path.join(place, "image.fd")
    shutil.copyfile(original, image)
    original_path, original = original, open(original, "rb").read()
    pe = os.path.join(place, "driver.efi")
    with open(pe, "wb") as out:
        out.write(pe_image())
    add = [sys.executable, fv.__file__, "add", image, image, "--file", "0E3B575A-EC34-4CD8-BB81-EE98EA291E5B", "A",
           pe, "TRUE END"]

    def limited():
        resource.setrlimit(resource.RLIMIT_FSIZE, (len(original) // 2, len(original) // 2))
    result = subprocess.run(add, capture_output=True, text=True, preexec_fn=limited)
    check(result.returncode == 2 and "Traceback" not in result.stderr and open(image, "rb").read() == original
          and not leftovers(place), "in place past a file-size limit: status 2, the input as it was, no temporary "
          "file (%s)" % result.stderr.strip())
    os.chmod(image, 0o640)
    result = subprocess.run(add, capture_output=True, text=True)
    patched = open(image, "rb").read()
    check(result.returncode == 0 and patched != original and fv.CodeImage(patched) is not None and
          stat.S_IMODE(os.stat(image).st_mode) == 0o640 and not leftovers(place),
          "in place: the image patched, its mode kept, no temporary file (%s)" % result.stderr.strip())
    target = os.path.join(place, "target.fd")
    link = os.path.join(place, "link.fd")
    with open(target, "wb"):
        pass
    os.symlink("target.fd", link)
    add[3:5] = [original_path, link]
    result = subprocess.run(add, capture_output=True, text=True)
    check(result.returncode == 0 and os.path.islink(link) and open(target, "rb").read() == patched,
          "an output that is a link: the link kept, its target written (%s)" % result.stderr.strip())
    check_output_places(original_path, place, add[5:])


def check_output_places(original_path, place, new_file):
    """Where the output cannot go, said before any work and by the output's
    name: a folder that does not exist (the image is not even read), a
    read-only file for an ordinary user (not replaced, as tbsim does not);
    a device is written as the device, never replaced (as root a rename
    over /dev/full would succeed); /dev/stdout into a pipe carries the
    image, the summary going to standard error."""
    tool = [sys.executable, fv.__file__]
    add = tool + ["add", original_path]
    expected = open(os.path.join(place, "target.fd"), "rb").read()
    missing = os.path.join(place, "none", "out.fd")
    for name, command in [("add", tool + ["add", os.path.join(place, "no-image.fd"), missing] + new_file),
                          ("depex", tool + ["depex", "TRUE END", missing])]:
        result = subprocess.run(command, capture_output=True, text=True)
        check(result.returncode == 2 and result.stderr == "FirmwareVolume.py: %s: cannot be written: the folder %s "
              "does not exist\n" % (missing, os.path.dirname(missing)) and not leftovers(place),
              "%s into a missing folder: refused before the work, naming the output (%s)" % (name, result.stderr.strip()))

    full = os.stat("/dev/full")
    for name, command in [("add", add + ["/dev/full"] + new_file), ("depex", tool + ["depex", "TRUE END", "/dev/full"])]:
        result = subprocess.run(command, capture_output=True, text=True)
        after = os.stat("/dev/full")
        replaced = not stat.S_ISCHR(after.st_mode) or after.st_rdev != full.st_rdev
        check(result.returncode == 2 and result.stderr == "FirmwareVolume.py: /dev/full: cannot be written: No space "
              "left on device\n" and not replaced, "%s to /dev/full: written as the device, status 2 and the write "
              "error (%s)" % (name, result.stderr.strip()))
        if replaced:
            raise SystemExit("/dev/full was replaced by a file: remake it (mknod -m 666 /dev/full c 1 7)")

    result = subprocess.run(add + ["/dev/stdout"] + new_file, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    check(result.returncode == 0 and result.stdout == expected and b"/dev/stdout: 1 file(s) added" in result.stderr,
          "/dev/stdout into a pipe: the image on the pipe, the summary on standard error (%s)"
          % result.stderr.decode(errors="replace").strip())

    check_read_only_output(original_path, new_file)


def check_read_only_output(original_path, new_file):
    """An ordinary user's read-only output is not replaced, as tbsim does not
    replace it: as root the tool runs as nobody, from a folder under /tmp
    that anyone may write, where only the file's mode protects it."""
    shared = tempfile.mkdtemp(prefix="fv-read-only-")
    try:
        os.chmod(shared, 0o777)
        inputs = {}
        for name, path in [("tool.py", fv.__file__), ("image.fd", original_path), ("driver.efi", new_file[3])]:
            inputs[name] = os.path.join(shared, name)
            shutil.copyfile(path, inputs[name])
            os.chmod(inputs[name], 0o644)
        read_only = os.path.join(shared, "read-only.fd")
        with open(read_only, "wb") as out:
            out.write(b"keep")
        os.chmod(read_only, 0o444)
        as_user = {"user": 65534, "group": 65534, "extra_groups": []} if os.geteuid() == 0 else {}
        # An interpreter that user may run: ours may sit in root's home.
        def runs(candidate):
            try:
                return subprocess.run([candidate, "-c", ""], capture_output=True, **as_user).returncode == 0
            except OSError:
                return False
        python = next((candidate for candidate in (sys.executable, "/usr/bin/python3") if runs(candidate)), None)
        if python is None:
            check(False, "an interpreter the user 65534 may run, for the read-only output")
            return
        argv = new_file[:3] + [inputs["driver.efi"]] + new_file[4:]
        result = subprocess.run([python, inputs["tool.py"], "add", inputs["image.fd"], read_only] + argv,
                                capture_output=True, text=True, **as_user)
        check(result.returncode == 2 and result.stderr == "FirmwareVolume.py: %s: cannot be written: Permission "
              "denied\n" % read_only and open(read_only, "rb").read() == b"keep" and not leftovers(shared),
              "a read-only output for an ordinary user: refused before the work, left as it was (%s)"
              % result.stderr.strip())
    finally:
        shutil.rmtree(shared, ignore_errors=True)


def uefiextract_report(image, work, copy_name):
    """UEFIExtract's report lines for image, or None when it objects."""
    tool = shutil.which("UEFIExtract")
    check(tool is not None, "UEFIExtract installed (make setup installs uefitool-cli)")
    if tool is None:
        return None
    copy = os.path.join(work, copy_name)
    shutil.copyfile(image, copy)
    result = subprocess.run([tool, copy, "report"], capture_output=True, text=True, cwd=work, timeout=60)
    with open(copy + ".report.txt", encoding="utf-8", errors="replace") as report:
        text = report.read()
    messages = [line for line in (result.stdout + result.stderr).splitlines() if line.strip()]
    check(result.returncode == 0 and not messages, "UEFIExtract parses %s without a message %s"
          % (copy_name, messages[:3]))
    return text.splitlines()


def check_uefiextract(patched, work, expected, freeform):
    lines = uefiextract_report(patched, work, "patched.fd")
    if lines is None:
        return
    check_freeform_listed(lines, freeform)
    for guid, name in expected:
        rows = [line for line in lines if guid in line.upper() and name in line]
        check(len(rows) == 1 and "DXE driver" in rows[0], "UEFIExtract lists %s %s as a DXE driver" % (guid, name))


FREEFORM_FILES = [("7E374E25-8E01-4FEE-87F2-390C23C606CD", b"SSDT" + bytes(range(256)) * 3),
                  ("A1E2B3C4-0000-4A5B-8C9D-0123456789AB", b"\xff" * 5)]  # a length that needs padding


def check_freeform_bodies(added, files):
    """Each FREEFORM file, in order: one RAW section with the data's bytes."""
    check([str(f.name).upper() for f in added] == [guid for guid, _ in files],
          "the FREEFORM files follow the existing files, in command-line order (%s)"
          % [str(f.name).upper() for f in added])
    for ffs, (guid, data) in zip(added, files):
        raw = (len(data) + 4).to_bytes(3, "little") + bytes([fv.SECTION_RAW])
        check(ffs.kind == fv.FILE_TYPE_FREEFORM and ffs.body == raw + data,
              "%s: a FREEFORM file of one RAW section holding the data file's bytes" % guid)


def check_freeform_listed(lines, files):
    """UEFIExtract's report lists each file as Freeform with its Raw section."""
    for guid, data in files:
        at = [i for i, line in enumerate(lines) if guid in line.upper()]
        rows = lines[at[0]:at[0] + 2] if len(at) == 1 else []
        check(len(rows) == 2 and "Freeform" in rows[0] and "Raw" in rows[1] and "%08X" % (len(data) + 4) in rows[1],
              "UEFIExtract lists %s as a Freeform file with a Raw section of 0x%X bytes" % (guid, len(data) + 4))


def check_freeform(patched, work):
    """FREEFORM files added to the patched image: each one RAW section with
    the data file's bytes, after the drivers, in the order given; listed by
    the tool and by UEFIExtract."""
    image = os.path.join(work, "freeform-added.fd")
    command = [sys.executable, fv.__file__, "add", patched, image]
    for index, (guid, data) in enumerate(FREEFORM_FILES):
        path = os.path.join(work, "freeform%d.bin" % index)
        with open(path, "wb") as out:
            out.write(data)
        command += ["--freeform", guid, path]
    result = subprocess.run(command, capture_output=True, text=True)
    check(result.returncode == 0, "add --freeform succeeds (%s)" % result.stderr.strip())
    if result.returncode != 0:
        return
    _, before = fv.CodeImage(open(patched, "rb").read()).dxe_volume()
    _, after = fv.CodeImage(open(image, "rb").read()).dxe_volume()
    check_freeform_bodies(after.files[len(before.files):], FREEFORM_FILES)
    listing = subprocess.run([sys.executable, fv.__file__, "list", image], capture_output=True, text=True).stdout
    for guid, _ in FREEFORM_FILES:
        check(any(guid.lower() in line and "FREEFORM" in line for line in listing.splitlines()),
              "list shows %s as FREEFORM" % guid)
    lines = uefiextract_report(image, work, "freeform.fd")
    if lines is not None:
        check_freeform_listed(lines, FREEFORM_FILES)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--original", required=True)
    parser.add_argument("--patched", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--expect", nargs=2, action="append", default=[], metavar=("GUID", "NAME"))
    parser.add_argument("--expect-freeform", nargs=2, action="append", default=[], metavar=("GUID", "DATAFILE"),
                        help="a FREEFORM file the build added, with the data it must hold")
    parser.add_argument("--group", action="append", choices=["image", "requests", "corrupt", "writes"],
                        help="run only this group of checks (repeatable; all of them by default)")
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)
    original = open(args.original, "rb").read()
    patched = open(args.patched, "rb").read()
    expected = [(guid.upper(), name) for guid, name in args.expect]
    freeform = [(guid.upper(), open(path, "rb").read()) for guid, path in args.expect_freeform]
    groups = {
        "image": lambda: (check_round_trip(original), check_patched(original, patched, expected, freeform),
                          check_uefiextract(args.patched, work, expected, freeform),
                          check_freeform(args.patched, work)),
        "requests": lambda: (check_written_bytes(args.original, work), check_large_file_header(), check_depex_kinds(),
                             check_refused_requests(args.original, work), check_cli_refusal(work)),
        "corrupt": lambda: check_corrupt_images(original),
        "writes": lambda: check_output_writes(args.original, work),
    }
    for name in (args.group or list(groups)):
        # Each group in a work folder of its own, so that groups can run side by side.
        work = os.path.join(args.work, name)
        os.makedirs(work, exist_ok=True)
        groups[name]()
    if FAULTS:
        print("firmware volume tool: %d fault(s)" % len(FAULTS))
        return 1
    print("firmware volume tool: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
