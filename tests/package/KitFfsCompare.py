#!/usr/bin/env python3
"""Compares, for each of the package's DRIVER modules and SSDT files, the FFS
file the firmware-volume tool writes with the one the firmware kit's platform
build wrote (GenSec and GenFfs, from the package's FDF fragment and rule),
byte for byte. A difference passes only when one of the named rules below
explains it; any other difference, or a kit file that is missing, fails.

    KitFfsCompare.py --kit-ffs DIR --package DIR --fv-tool FirmwareVolume.py
                     [--driver GUID NAME IMAGE DEPEX_FILE ...] [--freeform GUID AML ...]

--kit-ffs is the kit build's FV/Ffs folder (one <GUID><name> folder per file,
the .ffs inside); --package the KelVrtPkg folder the kit built from. Without
--driver and --freeform the files are those the package's KelVrtPkg.fdf.inc
lists: each INF (GUID, BASE_NAME as the UI name, the [Binaries] PE32 and
DXE_DEPEX files) and each FILE FREEFORM with its RAW section's AML. Relative
paths in --driver and --freeform are taken from --package.

Before it exits the script builds a few faulty files (a wrong GUID, a dropped
UI section, a changed depex byte, a changed AML byte, the checksum
attribute, an erased state byte) and checks that the comparison refuses each.
Exit status: 0 every file equal or explained, 1 a difference not explained
(or a fault let through), 2 a request or input it cannot read.
"""
import argparse
import importlib.util
import os
import re
import sys
import uuid

FILE_HEADER_SIZE = 24
FILE_HEADER2_SIZE = 32
SECTION_NAMES = {0x10: "PE32", 0x13: "DXE_DEPEX", 0x15: "UI", 0x19: "RAW"}
# The state GenFfs writes (header construction, header valid, data valid)
# and the same state in a volume whose erase polarity is 1 (bits inverted).
KIT_STATE = 0x07
POLARITY_1_STATE = 0xF8
STATE_OFFSET = 23


class InputError(Exception):
    """A request or an input file the script cannot use."""


def load_tool(path):
    spec = importlib.util.spec_from_file_location("FirmwareVolume", path)
    if spec is None:
        raise InputError("%s is not a Python file" % path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def read(path):
    try:
        with open(path, "rb") as source:
            return source.read()
    except OSError as error:
        raise InputError("%s: %s" % (path, error.strerror))


# ---- Where each byte of an FFS file belongs

def layout(data):
    """(start, end, field) for each field of the file header and of each
    section, the padding between sections included; what cannot be walked
    is one field, 'body bytes'."""
    fields = [(0, 16, "name"), (16, 17, "header checksum"), (17, 18, "file checksum"), (18, 19, "type"),
              (19, 20, "attributes"), (20, 23, "size"), (23, 24, "state")]
    header = FILE_HEADER_SIZE
    if len(data) >= FILE_HEADER2_SIZE and data[19] & 0x01:
        fields.append((24, 32, "extended size"))
        header = FILE_HEADER2_SIZE
    offset, index = header, 1
    while offset + 4 <= len(data):
        size = int.from_bytes(data[offset:offset + 3], "little")
        head = 8 if size == 0xFFFFFF else 4
        if head == 8 and offset + 8 <= len(data):
            size = int.from_bytes(data[offset + 4:offset + 8], "little")
        if size < head or offset + size > len(data):
            break
        name = "section %d (%s)" % (index, SECTION_NAMES.get(data[offset + 3], "type 0x%02X" % data[offset + 3]))
        fields += [(offset, offset + 3, name + " size"), (offset + 3, offset + 4, name + " type")]
        if head == 8:
            fields.append((offset + 4, offset + 8, name + " extended size"))
        fields.append((offset + head, offset + size, name + " payload"))
        end = offset + size
        offset = (end + 3) & ~3
        if offset > end and offset <= len(data):
            fields.append((end, offset, "padding after section %d" % index))
        index += 1
    if offset < len(data):
        fields.append((offset, len(data), "body bytes"))
    return [f for f in fields if f[0] < min(f[1], len(data))]


def field_at(fields, offset):
    for start, end, name in fields:
        if start <= offset < end:
            return name
    return "past the end"


# ---- Differences and the rules that explain some of them

class Difference:
    def __init__(self, field, start, end, ours, kit):
        self.field, self.start, self.end = field, start, end
        self.ours, self.kit = ours, kit
        self.rule = None

    def describe(self):
        where = "0x%X" % self.start if self.end - self.start == 1 else "0x%X..0x%X" % (self.start, self.end - 1)
        text = "%s at %s: ours %s, kit %s" % (self.field, where, shown(self.ours), shown(self.kit))
        return text + (" (allowed: %s)" % self.rule if self.rule else "")


def shown(data):
    if isinstance(data, str):
        return data
    return data[:8].hex().upper() + ("..." if len(data) > 8 else "")


def differences(ours, kit):
    """The differing bytes in runs, each run inside one field of the kit's
    file; a length difference last."""
    fields = layout(kit)
    found = []
    for offset in range(min(len(ours), len(kit))):
        if ours[offset] == kit[offset]:
            continue
        name = field_at(fields, offset)
        last = found[-1] if found else None
        if last and last.field == name and last.end == offset:
            last.end = offset + 1
        else:
            found.append(Difference(name, offset, offset + 1, None, None))
    for difference in found:
        difference.ours, difference.kit = ours[difference.start:difference.end], kit[difference.start:difference.end]
    if len(ours) != len(kit):
        found.append(Difference("file length", min(len(ours), len(kit)), min(len(ours), len(kit)) + 1,
                                "%d bytes" % len(ours), "%d bytes" % len(kit)))
    return found


def state_rule(difference):
    """GenFfs writes a file's state as 0x07 whatever volume it goes into;
    GenFv inverts it (UpdateFfsFileState) when it places the file into a
    volume whose erase polarity is 1. The tool writes the state of the
    volume it adds to: a new file is made for erase polarity 1 (the DXE
    volume's) and its header made again for the target volume. The header
    checksum leaves the state out, so no other byte follows it."""
    if difference.field == "state" and difference.start == STATE_OFFSET and \
            difference.ours == bytes([POLARITY_1_STATE]) and difference.kit == bytes([KIT_STATE]):
        return "the state byte for erase polarity 1, which GenFv writes when it places the kit's file"
    return None


RULES = [state_rule]


def compare(ours, kit):
    """The differences between two files, each marked with the rule that
    explains it, if any."""
    found = differences(ours, kit)
    for difference in found:
        for rule in RULES:
            difference.rule = rule(difference)
            if difference.rule:
                break
    return found


# ---- Our files and the kit's

def kit_file(kit_ffs, guid):
    """The kit's .ffs for guid: <kit-ffs>/<GUID><name>/<GUID>.ffs."""
    name = str(guid).upper()
    try:
        folders = [os.path.join(kit_ffs, f) for f in os.listdir(kit_ffs) if f.upper().startswith(name)]
        return [os.path.join(folder, n) for folder in folders if os.path.isdir(folder)
                for n in os.listdir(folder) if n.upper() == name + ".FFS"]
    except OSError as error:
        raise InputError("%s: %s" % (error.filename, error.strerror))


def parse_inf(path):
    """An INF's sections as {section name without its arch: [lines]}, comments dropped."""
    sections, current = {}, None
    for raw in read(path).decode("utf-8", "replace").splitlines():
        line = raw.split("#", 1)[0].strip()
        if not line:
            continue
        match = re.fullmatch(r"\[([A-Za-z0-9_]+)(\.[A-Za-z0-9_.]+)?\]", line)
        if match:
            current = sections.setdefault(match.group(1), [])
        elif current is not None:
            current.append(line)
    return sections


def driver_from_inf(inf):
    sections = parse_inf(inf)
    defines = dict(re.split(r"\s*=\s*", line, 1) for line in sections.get("Defines", []) if "=" in line)
    binaries = {}
    for line in sections.get("Binaries", []):
        parts = [part.strip() for part in line.split("|")]
        if len(parts) >= 2:
            binaries[parts[0]] = os.path.join(os.path.dirname(inf), parts[1])
    missing = [key for key in ("FILE_GUID", "BASE_NAME") if key not in defines] + \
              [kind for kind in ("PE32", "DXE_DEPEX") if kind not in binaries]
    if missing:
        raise InputError("%s: no %s" % (inf, ", ".join(missing)))
    return defines["FILE_GUID"], defines["BASE_NAME"], binaries["PE32"], binaries["DXE_DEPEX"]


def files_from_package(package):
    """The drivers and FREEFORM files KelVrtPkg.fdf.inc puts into the volume.
    Its paths start at the workspace, the folder that holds the package."""
    fdf = os.path.join(package, "KelVrtPkg.fdf.inc")
    text = "\n".join(line.split("#", 1)[0] for line in read(fdf).decode("utf-8", "replace").splitlines())
    workspace = os.path.dirname(os.path.abspath(package))
    drivers = [driver_from_inf(os.path.join(workspace, path))
               for path in re.findall(r"^\s*INF\s+(?:RuleOverride\s*=\s*\S+\s+)?(\S+\.inf)\s*$", text, re.M)]
    freeform = [(guid, os.path.join(workspace, path)) for guid, path in
                re.findall(r"FILE\s+FREEFORM\s*=\s*([0-9A-Fa-f-]{36})\s*\{\s*SECTION\s+RAW\s*=\s*(\S+)\s*\}", text)]
    if not drivers or not freeform:
        raise InputError("%s lists %d INF(s) and %d FREEFORM file(s); expected both" % (fdf, len(drivers),
                                                                                       len(freeform)))
    return drivers, freeform


class Ours:
    """One file as the tool builds it, with the inputs to build faulty copies."""

    def __init__(self, fv, kind, guid, name, inputs):
        self.fv, self.kind, self.guid, self.name, self.inputs = fv, kind, guid, name, inputs

    def build(self, guid=None, depex=None, data=None):
        """The tool's file, with the GUID, the depex or the data given in
        place of the real ones."""
        guid = guid or self.guid
        if self.kind == "driver":
            image, real_depex = self.inputs
            return self.fv.driver_file(guid, self.name, image, real_depex if depex is None else depex)
        return self.fv.freeform_file(guid, self.inputs[0] if data is None else data)


def listed(found, most=6):
    more = " and %d more" % (len(found) - most) if len(found) > most else ""
    return "; ".join(d.describe() for d in found[:most]) + more


def report(label, found):
    """One line for a file; True when every difference is explained."""
    unexplained = [d for d in found if not d.rule]
    if not found:
        print("%s: equal" % label)
    elif not unexplained:
        print("%s: equal but for %s" % (label, listed(found)))
    else:
        print("%s: DIFFERENT: %s" % (label, listed(unexplained)))
    return not unexplained


def faulty_copies(fv, driver, freeform):
    """(what, bytes, the file it is a faulty copy of) of files with a real
    fault, each built with the tool's functions from a file that compares
    equal or explained."""
    faults = []
    if driver:
        other = uuid.UUID(bytes=bytes(driver.guid.bytes[:15]) + bytes([driver.guid.bytes[15] ^ 0x01]))
        faults.append(("%s with a wrong GUID" % driver.name, driver.build(other).encode(), driver))
        whole = driver.build()
        sections = [s for s in fv.parse_sections(whole.body, "ours") if s.kind != fv.SECTION_USER_INTERFACE]
        faults.append(("%s without its UI section" % driver.name,
                       fv.new_file(driver.guid, fv.FILE_TYPE_DRIVER, sections).encode(), driver))
        depex = bytearray(driver.inputs[1])
        depex[1] ^= 0x01                                    # the first pushed GUID's first byte
        faults.append(("%s with a changed depex byte" % driver.name, driver.build(depex=bytes(depex)).encode(),
                       driver))
        header = fv.make_file_header(driver.guid, fv.FILE_TYPE_DRIVER, fv.FFS_ATTRIB_CHECKSUM, whole.body, 1)
        faults.append(("%s with the checksum attribute" % driver.name, header + whole.body, driver))
        erased = bytearray(whole.encode())
        erased[STATE_OFFSET] = 0xFF
        faults.append(("%s with an erased state byte" % driver.name, bytes(erased), driver))
    if freeform:
        data = bytearray(freeform.inputs[0])
        data[-1] ^= 0xFF
        faults.append(("%s with a changed AML byte" % freeform.name, freeform.build(data=bytes(data)).encode(),
                       freeform))
    return faults


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--kit-ffs", required=True, help="the kit build's FV/Ffs folder")
    parser.add_argument("--package", required=True, help="the KelVrtPkg folder the kit built from")
    parser.add_argument("--fv-tool", required=True, help="tools/firmwarevolume/FirmwareVolume.py")
    parser.add_argument("--driver", nargs=4, action="append", default=[],
                        metavar=("GUID", "NAME", "IMAGE", "DEPEX_FILE"))
    parser.add_argument("--freeform", nargs=2, action="append", default=[], metavar=("GUID", "AML"))
    args = parser.parse_args(argv)
    try:
        fv = load_tool(args.fv_tool)
    except (InputError, OSError, SyntaxError) as error:
        print("KitFfsCompare.py: %s: %s" % (args.fv_tool, error), file=sys.stderr)
        return 2
    try:
        if not os.path.isdir(args.kit_ffs):
            raise InputError("%s is not a folder" % args.kit_ffs)
        if args.driver or args.freeform:
            drivers, freeforms = args.driver, args.freeform
        else:
            drivers, freeforms = files_from_package(args.package)
        files = []
        for guid, name, image, depex in drivers:
            inputs = (read(os.path.join(args.package, image)), read(os.path.join(args.package, depex)))
            files.append(Ours(fv, "driver", fv.parse_guid(guid), name, inputs))
        for guid, aml in freeforms:
            files.append(Ours(fv, "freeform", fv.parse_guid(guid), os.path.basename(aml),
                              (read(os.path.join(args.package, aml)),)))
        built = [(ours, ours.build().encode()) for ours in files]
    except (InputError, fv.ImageError) as error:
        print("KitFfsCompare.py: %s" % error, file=sys.stderr)
        return 2

    passed = True
    # The kit's file for each of ours that compared equal or explained.
    matched = {}
    for ours, data in built:
        label = "%s %s" % (str(ours.guid).upper(), ours.name)
        paths = kit_file(args.kit_ffs, ours.guid)
        if len(paths) != 1:
            print("%s: DIFFERENT: %d kit files %s in %s" % (label, len(paths), paths, args.kit_ffs))
            passed = False
            continue
        kit = read(paths[0])
        if report(label, compare(data, kit)):
            matched[ours.guid] = kit
        else:
            passed = False

    # The comparison must refuse a real fault.
    driver = next((o for o in files if o.kind == "driver" and o.guid in matched), None)
    freeform = next((o for o in files if o.kind == "freeform" and o.guid in matched), None)
    if driver is None or freeform is None:
        print("fault check: DIFFERENT: no driver or no FREEFORM file compared equal to build faulty copies from")
        passed = False
    for what, data, source in faulty_copies(fv, driver, freeform):
        unexplained = [d for d in compare(data, matched[source.guid]) if not d.rule]
        if unexplained:
            print("fault check: %s refused: %s" % (what, listed(unexplained, 3)))
        else:
            print("fault check: %s NOT REFUSED" % what)
            passed = False
    print("kit FFS comparison: %s" % ("every file equal or explained" if passed else "FAILED"))
    return 0 if passed else 1


if __name__ == "__main__":
    sys.exit(main())
