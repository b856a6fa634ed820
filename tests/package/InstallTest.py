#!/usr/bin/env python3
"""Installs a build with make install into a temporary prefix whose path
holds a space, runs the installed tbsim and tbcrumbs there, checks the
package layout a platform copies, and builds the Debian package, checks it
holds the same files and that lintian finds no error in it.

    InstallTest.py --source TREE --build BUILD --work DIR --version VERSION --make MAKE --cpack CPACK
                   --dpkg-deb DPKG_DEB --lintian LINTIAN --cc CC --cxx CXX
"""
import argparse
import gzip
import os
import shutil
import subprocess
import sys

# What a platform takes, below the prefix.
EXPECTED = [
    "bin/tbsim",
    "bin/tbcrumbs",
    "bin/tbboot",
    "share/kelvrt/e2e/host/layout.json",
    "share/kelvrt/e2e/KelVrtObserverDxe.efi",
    "share/kelvrt/KelVrtPkg/KelVrtPkg.dec",
    "share/kelvrt/KelVrtPkg/KelVrtPkg.dsc.inc",
    "share/kelvrt/KelVrtPkg/KelVrtPkg.fdf.inc",
    "share/kelvrt/KelVrtPkg/KelVrtPkg.rules.fdf.inc",
    "share/kelvrt/KelVrtPkg/Include/Protocol/KelVrtTable.h",
    "share/kelvrt/KelVrtPkg/Include/KelVrtPlatformTables.h",
    "share/kelvrt/KelVrtPkg/Include/KelVrtBoardContract.h",
    "share/kelvrt/KelVrtPkg/Include/Guid/KelVrtSsdtFiles.h",
    "share/kelvrt/KelVrtPkg/Include/KelVrtUefi/Base.h",
    "share/kelvrt/KelVrtPkg/Include/KelVrtUefi/Guid.h",
    "share/kelvrt/KelVrtPkg/Include/KelVrtUefi/Status.h",
    "share/kelvrt/KelVrtPkg/Library/KelVrtBreadcrumbLib/DebugHook.h",
    "share/kelvrt/KelVrtPkg/Features/Thunderbolt/Dxe/KelVrtThunderboltDxe.depex",
    "share/kelvrt/KelVrtPkg/Features/Thunderbolt/Dxe/KelVrtThunderboltDxe.cpp",
    "share/kelvrt/KelVrtPkg/Features/Thunderbolt/Dxe/KelVrtThunderboltDxe.inf",
    "share/kelvrt/KelVrtPkg/Features/Thunderbolt/Dxe/KelVrtThunderboltDxe.efi",
    "share/kelvrt/KelVrtPkg/Platform/QemuQ35/TableServiceDxe/KelVrtTableServiceDxe.inf",
    "share/kelvrt/KelVrtPkg/Platform/QemuQ35/TableServiceDxe/KelVrtTableServiceDxe.efi",
    "share/kelvrt/KelVrtPkg/Platform/QemuQ35/TableServiceDxe/TableService.cpp",
    "share/kelvrt/KelVrtPkg/Acpi/ThunderboltSsdt.aml",
    "share/kelvrt/KelVrtPkg/Acpi/ThunderboltSsdt.asl",
    "share/kelvrt/KelVrtPkg/Acpi/QEventSsdt.aml",
    "share/kelvrt/KelVrtPkg/Acpi/Rtd3Ssdt.aml",
    "share/kelvrt/Guid.xref",
    "share/kelvrt/boards/default.json",
    "share/doc/kelvrt-thunderbolt/README.md",
    "share/doc/kelvrt-thunderbolt/docs/porting.md",
    "share/doc/kelvrt-thunderbolt/docs/glossary.md",
    "share/doc/kelvrt-thunderbolt/e2e/README.md",
    "share/doc/kelvrt-thunderbolt/copyright",
    "share/doc/kelvrt-thunderbolt/changelog.gz",
]


def run(command, **kwargs):
    return subprocess.run(command, capture_output=True, text=True, **kwargs)


def files_below(root):
    found = set()
    for folder, _, names in os.walk(root):
        for name in names:
            found.add(os.path.relpath(os.path.join(folder, name), root))
    return found


def main():
    parser = argparse.ArgumentParser()
    for name in ("--source", "--build", "--work", "--version", "--make", "--cpack", "--dpkg-deb", "--lintian",
                 "--cc", "--cxx"):
        parser.add_argument(name, required=True)
    args = parser.parse_args()
    failures = []

    def check(condition, text):
        if not condition:
            failures.append(text)

    shutil.rmtree(args.work, ignore_errors=True)
    # The Makefile's install, as a user runs it, without the build it does
    # first (-o build: this tree is built); the prefix's space must reach
    # cmake --install whole.
    prefix = os.path.join(os.path.abspath(args.work), "install prefix")
    environment = {k: v for k, v in os.environ.items() if k not in ("MAKEFLAGS", "MFLAGS", "MAKELEVEL")}
    result = run([args.make, "-C", args.source, "-o", "build", "install", "BUILD=" + os.path.abspath(args.build),
                  "PREFIX=" + prefix], env=environment)
    if result.returncode != 0 or not os.path.isdir(prefix):
        print("make install PREFIX='%s' failed:\n%s%s" % (prefix, result.stdout, result.stderr))
        return 1
    installed = files_below(prefix)
    for path in EXPECTED:
        check(path in installed, "not installed: " + path)
    for inf in [p for p in installed if p.endswith(".inf")]:
        image = inf[:-len(".inf")] + ".efi"
        check(image in installed, "%s is installed without its image %s" % (inf, image))

    # The package's Include folder is all a service needs to compile against
    # the table service's layout, the tables and the SSDT file GUIDs, in C as
    # in C++.
    include = os.path.join(prefix, "share/kelvrt/KelVrtPkg/Include")
    source = ('#include "Protocol/KelVrtTable.h"\n'
              '#include "Guid/KelVrtSsdtFiles.h"\n'
              'KEL_VRT_STATIC_ASSERT(OFFSET_OF(KEL_VRT_TABLE_PROTOCOL, AddSsdtTable) == 0x420, "layout");\n')
    for compiler, language in ((args.cc, ["-std=c11", "-Wpedantic", "-x", "c"]),
                               (args.cxx, ["-std=c++20", "-fno-exceptions", "-fno-rtti", "-x", "c++"])):
        result = run([compiler, "-ffreestanding", "-Wall", "-Wextra", "-Werror", "-fsyntax-only", "-I", include]
                     + language + ["-"], input=source)
        check(result.returncode == 0, "the installed headers do not compile on their own as %s:\n%s"
              % (language[-1], result.stderr))

    # The installed tools, run from the prefix on the installed files.
    tbsim = os.path.join(prefix, "bin", "tbsim")
    tbcrumbs = os.path.join(prefix, "bin", "tbcrumbs")
    for tool, out in ((tbsim, "tbsim"), (tbcrumbs, "tbcrumbs")):
        result = run([tool, "--version"])
        check(result.returncode == 0 and result.stdout == "%s %s\n" % (out, args.version),
              "%s --version: status %d, %r" % (out, result.returncode, result.stdout))
    bank = os.path.join(args.work, "bank.bin")
    board = os.path.join(prefix, "share/kelvrt/boards/default.json")
    result = run([tbsim, board, "--quiet", "--cmos-out", bank])
    check(result.returncode == 0 and os.path.getsize(bank) == 256 if os.path.exists(bank) else False,
          "installed tbsim on the installed default board: status %d %s" % (result.returncode, result.stderr))
    result = run([tbcrumbs, "--guid-xref", os.path.join(prefix, "share/kelvrt/Guid.xref"), bank])
    check(result.returncode == 0 and "= KelVrtThunderboltDxe {0E3B575A-EC34-4CD8-BB81-EE98EA291E5B}" in result.stdout,
          "installed tbcrumbs does not name the driver from the installed Guid.xref: status %d\n%s%s"
          % (result.returncode, result.stdout, result.stderr))

    # The installed tbboot finds its modules, its layout and the installed
    # tbsim: a board it must refuse stops with status 3 before any boot.
    tbboot = os.path.join(prefix, "bin", "tbboot")
    refused = os.path.join(args.work, "refused.json")
    with open(refused, "w") as out:
        out.write('{"pci": {"0": [{"dev": 0, "fn": 0, "id": "0x12345678", "class": "0x06000000"}]}}')
    result = run([tbboot, refused, "--work", os.path.join(args.work, "tbboot")])
    check(result.returncode == 3 and "cannot be booted on QEMU q35" in result.stderr and "0x12345678" in result.stderr,
          "installed tbboot on a board QEMU cannot build: status %d\n%s%s"
          % (result.returncode, result.stdout, result.stderr))

    # The Debian package: the same files under /usr.
    result = run([args.cpack, "--config", os.path.join(args.build, "CPackConfig.cmake"), "-B",
                  os.path.join(args.work, "deb")])
    debs = [os.path.join(args.work, "deb", n) for n in os.listdir(os.path.join(args.work, "deb"))
            if n.endswith(".deb")] if os.path.isdir(os.path.join(args.work, "deb")) else []
    if result.returncode != 0 or len(debs) != 1:
        failures.append("cpack made no Debian package: %s%s" % (result.stdout, result.stderr))
    else:
        check(os.path.basename(debs[0]).startswith("kelvrt-thunderbolt_%s" % args.version),
              "package file name %s does not carry the version" % os.path.basename(debs[0]))
        listing = run([args.dpkg_deb, "--contents", debs[0]]).stdout
        packaged = set(line.split()[-1].lstrip("./") for line in listing.splitlines()
                       if line.startswith("-"))
        wanted = set(os.path.join("usr", p) for p in installed)
        check(packaged == wanted, "the package and the install differ: only packaged %s, only installed %s"
              % (sorted(packaged - wanted), sorted(wanted - packaged)))
        fields = run([args.dpkg_deb, "--field", debs[0], "Version"]).stdout.strip()
        check(fields == args.version, "package Version %r" % fields)
        # Debian's own check: errors fail, warnings are left to judgement
        # (docs/testing.md, "Installing, and the Debian package", lists the ones that stay).
        result = run([args.lintian, debs[0]])
        errors = [line for line in result.stdout.splitlines() if line.startswith("E: ")]
        check(not errors and result.returncode == 0,
              "lintian (status %d) on %s:\n%s%s" % (result.returncode, os.path.basename(debs[0]),
                                                     result.stdout, result.stderr))

    # The changelog's latest entry is this version's.
    changelog = os.path.join(prefix, "share/doc/kelvrt-thunderbolt/changelog.gz")
    if os.path.exists(changelog):
        with gzip.open(changelog, "rt") as text:
            top = text.readline()
        check(top.startswith("kelvrt-thunderbolt (%s) " % args.version), "the changelog begins %r" % top)

    for failure in failures:
        print("FAIL: " + failure)
    if not failures:
        print("installed %d files into %s; tools run; the Debian package holds the same" % (len(installed), prefix))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
