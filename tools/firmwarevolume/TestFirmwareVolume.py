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


def check_patched(original, patched, expected):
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
    added = dxe_after.files[len(old):]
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
        check(depex and depex[0][0] == fv.DEPEX_OPCODES["PUSH"] and depex[0][-1:] == b"\x08",
              "%s: dependency expression starts with PUSH and ends with END" % fv.ui_name(ffs))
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


def check_uefiextract(patched, work, expected):
    tool = shutil.which("UEFIExtract")
    check(tool is not None, "UEFIExtract installed (make setup installs uefitool-cli)")
    if tool is None:
        return
    copy = os.path.join(work, "patched.fd")
    shutil.copyfile(patched, copy)
    result = subprocess.run([tool, copy, "report"], capture_output=True, text=True, cwd=work, timeout=60)
    with open(copy + ".report.txt", encoding="utf-8", errors="replace") as report:
        text = report.read()
    messages = [line for line in (result.stdout + result.stderr).splitlines() if line.strip()]
    check(result.returncode == 0 and not messages, "UEFIExtract parses the patched image without a message %s"
          % messages[:3])
    for guid, name in expected:
        rows = [line for line in text.splitlines() if guid in line.upper() and name in line]
        check(len(rows) == 1 and "DXE driver" in rows[0], "UEFIExtract lists %s %s as a DXE driver" % (guid, name))


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--original", required=True)
    parser.add_argument("--patched", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--expect", nargs=2, action="append", default=[], metavar=("GUID", "NAME"))
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)
    original = open(args.original, "rb").read()
    patched = open(args.patched, "rb").read()
    expected = [(guid.upper(), name) for guid, name in args.expect]
    check_round_trip(original)
    check_patched(original, patched, expected)
    check_refusals(original)
    check_cli_refusal(args.work)
    check_uefiextract(args.patched, args.work, expected)
    if FAULTS:
        print("firmware volume tool: %d fault(s)" % len(FAULTS))
        return 1
    print("firmware volume tool: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
