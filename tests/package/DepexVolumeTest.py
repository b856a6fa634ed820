#!/usr/bin/env python3
"""The firmware volume follows the INF: the build's patched OVMF image holds
the driver under its INF's FILE_GUID with the dependency expression its INF
states, and a copy of the INF with another [Depex], read the same way
(cmake/PackageFacts.cmake) and added with the same tool, gives a volume whose
driver file carries the new expression.

    DepexVolumeTest.py --source TREE --build BUILD --ovmf OVMF_CODE.fd --patched PATCHED.fd --work DIR --cmake CMAKE
"""
import argparse
import os
import shutil
import subprocess
import sys


def facts(cmake, source, inf):
    """FILE_GUID, BASE_NAME, DEPEX_POSTFIX of an INF, as the build reads them."""
    result = subprocess.run([cmake, "-DKELVRT_FACTS_OF=" + inf, "-P",
                             os.path.join(source, "cmake", "PackageFacts.cmake")],
                            capture_output=True, text=True)
    if result.returncode != 0:
        raise SystemExit("PackageFacts.cmake on %s failed:\n%s" % (inf, result.stderr))
    return dict(line.split("=", 1) for line in result.stdout.splitlines() if "=" in line)


def driver_depex(fv, image_path, guid):
    """The DXE_DEPEX bytes of the DRIVER file named guid in the image's DXE volume."""
    with open(image_path, "rb") as image:
        code = fv.CodeImage(image.read())
    _, volume = code.dxe_volume()
    for ffs in volume.files:
        if str(ffs.name).upper() == guid.upper():
            depex = [s for s in fv.parse_sections(ffs.body, guid) if s.kind == fv.SECTION_DXE_DEPEX]
            return depex[0].payload if len(depex) == 1 else None
    return None


def main():
    parser = argparse.ArgumentParser()
    for name in ("--source", "--build", "--ovmf", "--patched", "--work", "--cmake"):
        parser.add_argument(name, required=True)
    args = parser.parse_args()
    sys.path.insert(0, os.path.join(args.source, "tools", "firmwarevolume"))
    import FirmwareVolume as fv

    failures = []
    inf = os.path.join(args.source, "KelVrtPkg", "Features", "Thunderbolt", "Dxe", "KelVrtThunderboltDxe.inf")
    shipped = facts(args.cmake, args.source, inf)
    built = driver_depex(fv, args.patched, shipped["FILE_GUID"])
    if built != fv.depex_bytes(shipped["DEPEX_POSTFIX"]):
        failures.append("the build's volume: the driver's depex is %r, its INF says %s"
                        % (built, shipped["DEPEX_POSTFIX"]))

    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    with open(inf) as source:
        text = source.read()
    old = "  gKelVrtTableProtocolGuid AND gPcdProtocolGuid"
    if old not in text:
        raise SystemExit("%s: no [Depex] line %r to change" % (inf, old))
    copy = os.path.join(args.work, "KelVrtThunderboltDxe.inf")
    with open(copy, "w") as out:
        out.write(text.replace(old, "  gKelVrtTableProtocolGuid AND (gPcdProtocolGuid OR gEfiPcdProtocolGuid)"))
    changed = facts(args.cmake, args.source, copy)
    table, pcd, pi_pcd = ("3724CF01-00C2-9762-11B3-0EA8AA897200", "11B34006-D85B-4D0A-A290-D5A571310EF7",
                          "13A3F0F6-264A-3EF0-F2E0-DEC512342F34")
    expected = "PUSH %s PUSH %s PUSH %s OR AND END" % (table, pcd, pi_pcd)
    if changed["DEPEX_POSTFIX"] != expected:
        failures.append("the changed INF reads as %r, not %r" % (changed["DEPEX_POSTFIX"], expected))
    volume = os.path.join(args.work, "OVMF_CODE_CHANGED.fd")
    result = subprocess.run([sys.executable, os.path.join(args.source, "tools", "firmwarevolume", "FirmwareVolume.py"),
                             "add", args.ovmf, volume, "--file", changed["FILE_GUID"], changed["BASE_NAME"],
                             os.path.join(args.build, "bin", "KelVrtThunderboltDxe.efi"), changed["DEPEX_POSTFIX"]],
                            capture_output=True, text=True)
    if result.returncode != 0:
        failures.append("FirmwareVolume.py add: %s" % result.stderr)
    else:
        got = driver_depex(fv, volume, changed["FILE_GUID"])
        if got != fv.depex_bytes(expected) or got == built:
            failures.append("the volume from the changed INF has depex %r" % got)

    for failure in failures:
        print("FAIL: " + failure)
    if not failures:
        print("the build's volume holds the INF's depex (%s); a changed INF gives %s" %
              (shipped["DEPEX_POSTFIX"], expected))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
