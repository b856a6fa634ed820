/*
 * What the Linux boots add to QEMU's own DSDT before the driver's tables:
 * the embedded controller our tables call, under the LPC name they use.
 * QEMU's q35 DSDT has \_SB.PCI0 and the root port at 2.1 (S11), but no LPC0
 * and no embedded controller. ECLC keeps the last command, so a probe can
 * tell that a query method reached the renamed method.
 */
DefinitionBlock ("", "SSDT", 1, "KELVRT", "PLATFORM", 0x00000001)
{
    External (\_SB.PCI0, DeviceObj)

    Scope (\_SB.PCI0)
    {
        Device (LPC0)
        {
            Name (_HID, "KVPL0001")  // no driver claims it

            Device (EC0_)
            {
                Name (_HID, "KVPL0002")
                Name (OKEC, One)   // the EC region handler is ready
                Name (ECLC, Zero)  // last command sent

                Method (ECM0, 1, Serialized)
                {
                    ECLC = Arg0
                }
            }
        }
    }
}
