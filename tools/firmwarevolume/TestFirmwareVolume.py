#!/usr/bin/env python3
"""Checks the firmware-volume tool on the firmware's code image: an image
with nothing added comes back byte for byte; the image the build patched
holds the added files after every original one, with the same volume sizes,
and parses in UEFIExtract (an independent parser); images it does not
understand are refused with a message that names the fault."""
import argparse
import os
import shutil
import struct
import subprocess
import sys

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
        sections = fv.parse_sections(ffs.body, str(ffs.name))
        kinds = [s.kind for s in sections]
        depex = [s.payload for s in sections if s.kind == fv.SECTION_DXE_DEPEX]
        pe32 = [s.payload for s in sections if s.kind == fv.SECTION_PE32]
        check(ffs.kind == fv.FILE_TYPE_DRIVER and kinds == [fv.SECTION_DXE_DEPEX, fv.SECTION_PE32,
                                                             fv.SECTION_USER_INTERFACE],
              "%s: a DRIVER file with depex, PE32 and UI sections" % fv.ui_name(ffs))
        check(depex and depex[0][0] in (fv.DEPEX_OPCODES["PUSH"], fv.DEPEX_OPCODES["TRUE"])
              and depex[0][-1:] == b"\x08",
              "%s: dependency expression starts with PUSH or TRUE and ends with END" % fv.ui_name(ffs))
        check(pe32 and pe32[0][:2] == b"MZ", "%s: PE32 section holds a PE image" % fv.ui_name(ffs))
    try:
        after.with_files([fv.driver_file(added[0].name, "again", b"MZ" + b"\0" * 62, fv.depex_bytes("TRUE END"))])
        check(False, "a file already in the volume is refused")
    except fv.ImageError as error:
        check("already" in str(error), "a file already in the volume is refused (%s)" % error)


def check_refusals(original):
    cases = [
        ("no volume at all", b"\0" * 0x1000, "no firmware volume signature"),
        ("volume header checksum", bytearray(original), "header checksum"),
        ("file header checksum", bytearray(original), "bad header checksum"),
        ("volume runs past the image", original[:0x100000], "runs past the image"),
        ("corrupt LZMA stream", bytearray(original), "LZMA"),
    ]
    cases[1][1][50] ^= 0xFF                    # the volume header's checksum field
    cases[2][1][0x78 + 18 + 1] ^= 0x10         # an attribute bit of the outer file
    stream = 0x78 + 24 + 24
    cases[4][1][stream + 13:stream + 64] = b"\xA5" * 51
    for name, image, expected in cases:
        ok, message = refused(bytes(image), expected)
        check(ok, "refused: %s (%s)" % (name, message))


def check_cli_refusal(work):
    bad = os.path.join(work, "not-an-image.fd")
    with open(bad, "wb") as image:
        image.write(b"\0" * 4096)
    result = subprocess.run([sys.executable, fv.__file__, "list", bad], capture_output=True, text=True)
    check(result.returncode == 2 and "no firmware volume signature" in result.stderr,
          "the command refuses a non-image with status 2 and a message (%r)" % result.stderr.strip())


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
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)
    original = open(args.original, "rb").read()
    patched = open(args.patched, "rb").read()
    expected = [(guid.upper(), name) for guid, name in args.expect]
    freeform = [(guid.upper(), open(path, "rb").read()) for guid, path in args.expect_freeform]
    check_round_trip(original)
    check_patched(original, patched, expected, freeform)
    check_refusals(original)
    check_cli_refusal(args.work)
    check_uefiextract(args.patched, args.work, expected, freeform)
    check_freeform(args.patched, args.work)
    if FAULTS:
        print("firmware volume tool: %d fault(s)" % len(FAULTS))
        return 1
    print("firmware volume tool: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
