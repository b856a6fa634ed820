"""tbboot --linux: the board's boot carried on to Linux (the newest
installed kernel with /dev/port, the test's initramfs), which must take the
driver's tables beside QEMU's DSDT on the root port QEMU's DSDT names, with
no ACPI error. The platform-scope SSDT (the embedded controller the
driver's tables call) is given through fw_cfg, as in the Linux boots,
under the root bridge the driver's tables name; behind an expander, where
QEMU's DSDT has no device for the root port, it declares the root port's
device too, as a board's DSDT would."""
import os
import re

import Harness as harness
import RealBoot as real
import RunLinuxBoot as linux_boot

TABLE_NAMES = {"thunderbolt": "TBTDEV", "qevent": "TBTQEVT", "rtd3": "TBTRTD3"}


def platform_scope(layout, machine, work):
    """The platform-scope table's source for the machine: the embedded
    controller under the root bridge the tables name, and the root port's
    device where QEMU's DSDT has none."""
    with open(layout.platform_asl) as source:
        text = source.read().replace("\\_SB.PCI0", "\\_SB." + machine.table_bridge)
    if machine.root_bus != 0:
        dev, fn = machine.root_port
        text = re.sub(r"(Scope \(\\_SB\.\w+\)\s*\{\n)", lambda m: m.group(1) + (
            "        // The root port behind the expander: QEMU's DSDT has no device for it.\n"
            "        Device (%s)\n        {\n            Name (_ADR, 0x%X)\n        }\n\n"
            % (machine.table_port, dev << 16 | fn)), text, count=1)
    path = os.path.join(work, "platform.asl")
    with open(path, "w") as out:
        out.write(text)
    return path


def renamed_names(tbsim):
    """(placeholder, name) of each name the driver gave in its installed
    tables, as tbsim's account lists them."""
    with open(tbsim["account"]) as account:
        return [m.groups() for m in map(RENAMED.match, account.read().splitlines()) if m]


# Where each event placeholder lives in the driver's tables, and what its
# call leaves in the embedded controller's last command (ECLC): the port's
# hot-plug method passes the event on through M042, renamed ECM0.
EVENT_METHODS = {"XL11": ("\\_GPE", 0x11), "XQ51": ("EC", 0x51), "XQ52": ("EC", 0x52)}


def probes(machine, tbsim):
    """(question, ASL expression answered by _STA, expected answer) for the
    driver's tables as Linux loaded them: the port's objects under the names
    the tables give port and root bridge, each event method under its new
    name and its call reaching the embedded controller."""
    port = "\\_SB.%s.%s" % (machine.table_bridge, machine.table_port)
    ec = "\\_SB.%s.LPC0.EC0_" % machine.table_bridge
    questions = [("%s.%s exists" % (port, n), "CondRefOf (%s.%s)" % (port, n), 1) for n in ("TBHP", "M334", "TBTC")]
    for old, new in renamed_names(tbsim):
        if old not in EVENT_METHODS:
            continue
        scope, command = EVENT_METHODS[old]
        scope = ec if scope == "EC" else scope
        questions.append(("%s.%s (was %s) exists" % (scope, new, old), "CondRefOf (%s.%s)" % (scope, new), 1))
        questions.append(("%s.%s is gone" % (scope, old), "CondRefOf (%s.%s)" % (scope, old), 0))
        questions.append(("%s.%s reaches ECM0 (ECLC = 0x%X)" % (scope, new, command), "CALL %s.%s" % (scope, new),
                          command))
    return questions, ec


def probe_source(questions, ec):
    externals = {ec + ".ECLC": "IntObj"}
    lines = ['DefinitionBlock ("", "SSDT", 1, "KELVRT", "PROBE", 0x00000001)', "{"]
    for _, expression, _ in questions:
        path = expression.split(" ", 1)[1].strip("()").strip() if expression.startswith("CondRefOf") else \
            expression.split()[1]
        if expression.startswith("CALL"):
            externals[path] = "MethodObj"
        else:
            externals.setdefault(path, "UnknownObj")
    lines += ["    External (%s, %s)" % (path, kind) for path, kind in sorted(externals.items())]
    lines += ["    Scope (\\_SB)", "    {"]
    for number, (question, expression, _) in enumerate(questions):
        lines += ["        // %s" % question, "        Device (P%03X)" % number, "        {",
                  '            Name (_HID, "KVPB%04X")' % number, "            Method (_STA, 0, Serialized)",
                  "            {"]
        if expression.startswith("CALL"):
            lines += ["                %s ()" % expression.split()[1],
                      "                Return (0x0F | (%s.ECLC << 0x08))" % ec]
        else:
            lines += ["                If (%s)" % expression, "                {", "                    Return (0x010F)",
                      "                }", "                Return (0x0F)"]
        lines += ["            }", "        }"]
    lines += ["    }", "}"]
    return "\n".join(lines) + "\n"


def boot(layout, work, base_command, timeout, machine, tbsim):
    """QEMU's exit code, the console's lines in order and /init's report."""
    platform = linux_boot.compile_asl(platform_scope(layout, machine, work), work, "platform")
    questions, ec = probes(machine, tbsim)
    with open(os.path.join(work, "probe.asl"), "w") as out:
        out.write(probe_source(questions, ec))
    probe = linux_boot.compile_asl(os.path.join(work, "probe.asl"), work, "probe")
    serial, lines = os.path.join(work, "serial.log"), os.path.join(work, "linux.txt")
    for path in (serial, lines):
        if os.path.exists(path):
            os.remove(path)
    # The boot disk's slot holds a blank disk, so that bus 0 is the board's
    # (the kernel comes through fw_cfg).
    blank = os.path.join(work, "blank.img")
    with open(blank, "wb") as image:
        image.truncate(1024 * 1024)
    command = base_command + harness.disk_devices(blank) + [
        "-chardev", "file,id=console,mux=on,path=" + serial,
        "-serial", "chardev:console", "-device", "isa-debugcon,iobase=0x%X,chardev=console" % harness.REPORT_PORT,
        "-serial", "file:" + lines,
        "-fw_cfg", "name=opt/kelvrt/platform.aml,file=" + platform,
        "-fw_cfg", "name=opt/kelvrt/probe.aml,file=" + probe,
        "-kernel", linux_boot.newest_kernel(), "-initrd", layout.initramfs,
        "-append", "console=ttyS0 efi=debug panic=-1",
    ]
    code = harness.run(command, work, timeout)
    return (code, linux_boot.timeline(harness.read_file(serial)),
            linux_boot.linux_lines(lines, "LINUX "))


def judge(report, linux, machine, tbsim, layout, work, faults):
    dmesg = [line[len("DMESG "):] for line in linux if line.startswith("DMESG ")]
    with open(os.path.join(work, "dmesg.txt"), "w") as out:
        out.write("\n".join(dmesg) + "\n")
    faults.check(any(l.startswith("BEGIN") for l in linux) and any(l.startswith("END") for l in linux),
                 "Linux ran /init to its end")
    kinds = {s["guid"].upper(): s["kind"] for s in layout.ssdt_files}
    installed = [kinds.get(c["guid"].upper()) for c in tbsim["trace"]
                 if c["op"] == "AddSsdtTable" and c["status"] == "Success"]
    listed = [m.group(1) for m in map(linux_boot.TABLE_LINE.search, dmesg) if m]
    wanted = ["PLATFORM", "PROBE"] + [TABLE_NAMES[k] for k in installed if k in TABLE_NAMES]
    faults.check(sorted(listed) == sorted(wanted), "Linux lists the tables %s (listed %s)" % (wanted, listed))
    errors = linux_boot.without_second_clock_name(dmesg)
    faults.check(not errors, "dmesg has no ACPI error or warning (%d line(s), see dmesg.txt)%s"
                 % (len(errors), "".join("\n    " + e for e in errors[:8])))
    seen = linux_boot.keep_tables(linux, work)
    for index, table in sorted(real.installed_tables(report).items()):
        faults.check(any(real.same_table(table, t) for t in seen.values()),
                     "Linux saw SSDT %d as the service installed it" % index)
    check_gpe_methods(linux, tbsim, faults)
    check_probes(linux, machine, tbsim, work, faults)
    bdf = "0000:%02x:%02x.%x" % ((machine.root_bus,) + machine.root_port)
    node = [harness.fields(l)["path"] for l in linux if l.startswith("PCI_FIRMWARE_NODE bdf=%s " % bdf)]
    expected = "\\_SB_.%s.%s" % (machine.table_bridge, machine.table_port)
    faults.check(node == [expected], "Linux binds PCI %s to %s, the device the driver's tables name (got %s)"
                 % (bdf, expected, node))


# A placeholder the driver renamed, as tbsim's account lists it in its SSDTs
# section ("    0x015C  XL11 -> _L1A").
RENAMED = re.compile(r"^\s+0x[0-9A-F]{4}\s+(\w{4}) -> (\w{4})$")


def check_probes(linux, machine, tbsim, work, faults):
    """Each probe's _STA answer as Linux read it."""
    linux_boot.check_probe_answers(linux, probes(machine, tbsim)[0], work, faults, "Linux's probe")


def check_gpe_methods(linux, tbsim, faults):
    """Each level-event method the driver named (_Lxx) is a GPE method to
    Linux: its GPE reads enabled in /sys/firmware/acpi/interrupts; the event
    placeholder under another name (SPxx, or none) gives Linux no GPE."""
    renamed = renamed_names(tbsim)
    gpes = {harness.fields(l)["name"]: harness.fields(l)["status"] for l in linux if l.startswith("GPE ")}
    for old, new in renamed:
        if old == "XL11" and new.startswith("_L"):
            gpe = "gpe" + new[2:]
            faults.check("enabled" in gpes.get(gpe, ""), "Linux takes %s as the method of GPE 0x%s (%s: %s)"
                         % (new, new[2:], gpe, gpes.get(gpe, "absent")))
