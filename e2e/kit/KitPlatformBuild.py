#!/usr/bin/env python3
"""A platform build as a porter does it: OVMF's own X64 DSC and FDF with the
lines the porting guide's section 1 tells a porter to add, the installed
package copied into a workspace of its own, and the firmware kit's `build`.

The lines come from the guide itself: each step there that changes the
platform is a fenced block after a marker comment,

    <!-- platform-build: dsc, end of section [Components] -->
    <!-- platform-build: fdf, end of section [FV.DXEFV] -->
    <!-- platform-build: fdf, end of file -->

so the guide and this build cannot drift apart. The test's own modules (the
observer, the layout check) come in through a test-only package and its
fragments, named with --test-package, after the guide's lines and never
among them.

    KitPlatformBuild.py --kit SRC --package KelVrtPkg --guide porting.md
        --flags OvmfBuildFlags.txt --work DIR --out OVMF_CODE.fd
        [--test-package DIR] [--keep-ffs DIR] [--jobs N]
    KitPlatformBuild.py --kit SRC --flags OvmfBuildFlags.txt --work DIR --plain

The workspace is DIR/ws: the package as installed, the test package, and the
patched DSC and FDF under OvmfPkg/ (the rest of OvmfPkg linked from the
kit), in front of the kit's source on PACKAGES_PATH. Its Build/ folder is
kept from run to run, so a build after the first (--plain: OVMF as the kit
ships it, which make setup runs once) redoes only what changed; runs on one
workspace wait for each other. The kit's log is DIR/build.log, the lines
added DIR/added.txt.
Exit status: 0 built, 1 the build failed, 2 the guide or an input refused.
"""
import argparse
import fcntl
import os
import re
import shutil
import subprocess
import sys

PLATFORM_DSC = "OvmfPkg/OvmfPkgX64.dsc"
PLATFORM_FDF = "OvmfPkg/OvmfPkgX64.fdf"
BUILD_OUTPUT = "Build/OvmfX64/DEBUG_GCC5"
# What a workspace keeps from run to run: the kit's output and configuration.
KEPT = ("Build", "Conf", ".lock")
MARKER = re.compile(r"<!-- platform-build: (dsc|fdf), (end of section \[([^\]]+)\]|end of file) -->[ \t]*\n"
                    r"(?:[ \t]*\n)?[ \t]*```[^\n]*\n(.*?)\n[ \t]*```", re.S)


class Refused(Exception):
    """An input that cannot make a platform build."""


def guide_steps(text):
    """The guide's platform steps in their order: (file, section or None, lines)."""
    steps = [(kind, section or None, [line.strip() for line in body.splitlines()])
             for kind, _, section, body in MARKER.findall(text)]
    if not any(kind == "dsc" for kind, _, _ in steps) or not any(kind == "fdf" for kind, _, _ in steps):
        raise Refused("the guide has no platform-build steps for both the DSC and the FDF")
    return steps


def section_end(lines, section):
    """The index before which a section's last line ends: the next section's
    header, or the end of the file."""
    header = "[%s]" % section.lower()
    starts = [i for i, line in enumerate(lines) if line.strip().lower() == header]
    if len(starts) != 1:
        raise Refused("the platform file has %d sections %s" % (len(starts), header))
    for index in range(starts[0] + 1, len(lines)):
        if lines[index].lstrip().startswith("["):
            return index
    return len(lines)


def apply_steps(text, steps, kind, origin):
    """The platform file with every step of its kind added, each line tagged
    in `added` with where it went."""
    lines = text.splitlines()
    added = []
    for step_kind, section, body in steps:
        if step_kind != kind:
            continue
        at = section_end(lines, section) if section else len(lines)
        lines[at:at] = body
        added += ["%s %s: %s" % (origin, "[%s]" % section if section else "end of file", line) for line in body]
    return "\n".join(lines) + "\n", added


def read(path):
    try:
        with open(path, encoding="utf-8") as handle:
            return handle.read()
    except OSError as error:
        raise Refused("%s: %s" % (path, error.strerror))


def build_flags(path):
    return [line.strip() for line in read(path).splitlines() if line.strip() and not line.startswith("#")]


def kit_command(args, flags):
    return ["build", "-a", "X64", "-t", "GCC5", "-b", "DEBUG", "-p", PLATFORM_DSC, "-n", str(args.jobs)] + flags


def run_build(args, workspace, flags):
    """The kit's build in the workspace, its environment from edksetup.sh."""
    # The workspace's own Conf: without one edksetup.sh writes into the kit's.
    os.makedirs(os.path.join(workspace, "Conf"), exist_ok=True)
    script = ('set -e; export WORKSPACE="$1" PACKAGES_PATH="$1:$2" EDK_TOOLS_PATH="$2/BaseTools" CONF_PATH="$1/Conf"; '
              'shift 2; cmd=("$@"); set --; . "$EDK_TOOLS_PATH/../edksetup.sh" >/dev/null; "${cmd[@]}"')
    log_path = os.path.join(args.work, "build.log")
    with open(log_path, "w") as log:
        status = subprocess.run(["bash", "-c", script, "kit-build", workspace, args.kit] + kit_command(args, flags),
                                cwd=workspace, stdout=log, stderr=subprocess.STDOUT).returncode
    if status != 0:
        with open(log_path, errors="replace") as log:
            tail = log.read().splitlines()[-30:]
        print("\n".join(tail), file=sys.stderr)
        print("KitPlatformBuild.py: the kit's build failed (exit %d); the whole log is %s" % (status, log_path),
              file=sys.stderr)
        return False
    return True


def prepare(args):
    """The workspace: the package, the test package, the patched platform."""
    kit = args.kit
    for name in (PLATFORM_DSC, PLATFORM_FDF, "BaseTools/Source/C/bin/GenFw", "edksetup.sh"):
        if not os.path.exists(os.path.join(kit, name)):
            raise Refused("%s is not a firmware kit with its BaseTools built (no %s): make setup prepares one"
                          % (kit, name))
    steps = []
    if not args.plain:
        if not os.path.isfile(os.path.join(args.package, "KelVrtPkg.dec")):
            raise Refused("%s is not the installed KelVrtPkg (no KelVrtPkg.dec)" % args.package)
        steps = guide_steps(read(args.guide))
    workspace = os.path.join(os.path.abspath(args.work), "ws")
    # Everything but the kit's output and configuration is laid anew.
    os.makedirs(workspace, exist_ok=True)
    for entry in os.listdir(workspace):
        if entry not in KEPT:
            path = os.path.join(workspace, entry)
            if os.path.isdir(path) and not os.path.islink(path):
                shutil.rmtree(path)
            else:
                os.unlink(path)
    # The platform's package as a porter has it in their workspace: every
    # file of the kit's OvmfPkg, linked, and the DSC and FDF as copies the
    # steps change (the FDF includes files beside itself).
    platform_dir = os.path.join(workspace, "OvmfPkg")
    os.makedirs(platform_dir)
    for entry in os.listdir(os.path.join(kit, "OvmfPkg")):
        if "OvmfPkg/" + entry not in (PLATFORM_DSC, PLATFORM_FDF):
            os.symlink(os.path.join(kit, "OvmfPkg", entry), os.path.join(platform_dir, entry))
    packages = []
    if not args.plain:
        shutil.copytree(args.package, os.path.join(workspace, "KelVrtPkg"))
        packages.append("KelVrtPkg")
    if args.test_package and not args.plain:
        test_name = os.path.basename(os.path.normpath(args.test_package))
        shutil.copytree(args.test_package, os.path.join(workspace, test_name))
        packages.append(test_name)
        # The test's modules after the porter's lines, in the same sections.
        steps = steps + [("dsc", "Components", ["!include %s/%s.dsc.inc" % (test_name, test_name)]),
                         ("fdf", "FV.DXEFV", ["!include %s/%s.fdf.inc" % (test_name, test_name)])]
    # Our modules' earlier outputs go, so that nothing of a previous package
    # can reach this volume.
    output = os.path.join(workspace, BUILD_OUTPUT)
    for stale in ["FV"] + [os.path.join("X64", name) for name in packages]:
        shutil.rmtree(os.path.join(output, stale), ignore_errors=True)
    added = []
    for name, kind in ((PLATFORM_DSC, "dsc"), (PLATFORM_FDF, "fdf")):
        text, lines = apply_steps(read(os.path.join(kit, name)), steps, kind, name)
        with open(os.path.join(workspace, name), "w") as out:
            out.write(text)
        added += lines
    with open(os.path.join(args.work, "added.txt"), "w") as out:
        out.write("\n".join(added) + "\n")
    return workspace


def copy_image(workspace, out):
    """The code image only: the kit's variable store has the layout of
    Debian's OVMF_VARS_4M.fd, which the boots start from."""
    shutil.copyfile(os.path.join(workspace, BUILD_OUTPUT, "FV", "OVMF_CODE.fd"), out + ".new")
    os.replace(out + ".new", out)
    return 0


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--kit", required=True, help="the kit's source, its BaseTools built")
    parser.add_argument("--package", help="the installed KelVrtPkg folder")
    parser.add_argument("--guide", help="docs/porting.md")
    parser.add_argument("--flags", required=True, help="the platform build's -D defines, one a line")
    parser.add_argument("--work", required=True, help="the folder of the workspace and the log")
    parser.add_argument("--out", help="where the built OVMF code image goes")
    parser.add_argument("--plain", action="store_true", help="OVMF as the kit ships it, nothing added")
    parser.add_argument("--keep-ffs", metavar="DIR",
                        help="copy the build's FFS files (FV/Ffs) to DIR, out of the shared workspace")
    parser.add_argument("--test-package", help="a test-only package with NAME.dsc.inc and NAME.fdf.inc")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 1)
    args = parser.parse_args(argv)
    args.kit = os.path.abspath(args.kit)
    if not args.plain and not (args.package and args.guide and args.out):
        parser.error("--package, --guide and --out are needed unless --plain")
    try:
        os.makedirs(os.path.join(args.work, "ws"), exist_ok=True)
        with open(os.path.join(args.work, "ws", ".lock"), "w") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            workspace = prepare(args)
            if not run_build(args, workspace, build_flags(args.flags)):
                return 1
            if args.plain:
                return 0
            if args.keep_ffs:
                shutil.rmtree(args.keep_ffs, ignore_errors=True)
                shutil.copytree(os.path.join(workspace, BUILD_OUTPUT, "FV", "Ffs"), args.keep_ffs, symlinks=True)
            return copy_image(workspace, args.out)
    except (Refused, OSError) as error:
        print("KitPlatformBuild.py: %s" % error, file=sys.stderr)
        return 2


if __name__ == "__main__":
    sys.exit(main())
