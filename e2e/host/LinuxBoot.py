"""tbboot --linux: the board's boot carried on to Linux (the newest
installed kernel with /dev/port, the test's initramfs), which must take the
driver's tables beside QEMU's DSDT on the root port QEMU's DSDT names, with
no ACPI error. The platform-scope SSDT (the embedded controller the
driver's tables call) is given through fw_cfg, as in the Linux boots."""
import os

import Harness as harness
import RealBoot as real
import RunLinuxBoot as linux_boot

TABLE_NAMES = {"thunderbolt": "TBTDEV", "qevent": "TBTQEVT", "rtd3": "TBTRTD3"}


def boot(layout, work, base_command, timeout):
    """QEMU's exit code, the console's lines in order and /init's report."""
    platform = linux_boot.compile_asl(layout.platform_asl, work, "platform")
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
    wanted = ["PLATFORM"] + [TABLE_NAMES[k] for k in installed if k in TABLE_NAMES]
    faults.check(sorted(listed) == sorted(wanted), "Linux lists the tables %s (listed %s)" % (wanted, listed))
    errors = linux_boot.without_second_clock_name(dmesg)
    faults.check(not errors, "dmesg has no ACPI error or warning (%d line(s), see dmesg.txt)%s"
                 % (len(errors), "".join("\n    " + e for e in errors[:8])))
    seen = linux_boot.keep_tables(linux, work)
    for index, table in sorted(real.installed_tables(report).items()):
        faults.check(any(real.same_table(table, t) for t in seen.values()),
                     "Linux saw SSDT %d as the service installed it" % index)
    bdf = "0000:00:%02x.%x" % machine.root_port
    node = [harness.fields(l)["path"] for l in linux if l.startswith("PCI_FIRMWARE_NODE bdf=%s " % bdf)]
    expected = "\\_SB_.PCI0." + machine.asl_name
    faults.check(node == [expected], "Linux binds PCI %s to %s, the device the driver's tables name (got %s)"
                 % (bdf, expected, node))
