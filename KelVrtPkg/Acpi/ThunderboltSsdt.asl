/*
 * Thunderbolt root port: the controller behind it, its hot-plug event and
 * its platform location. The driver fills in the placeholder names while
 * the table is loaded.
 */
DefinitionBlock ("", "SSDT", 2, "KELVRT", "TBTDEV", 0x00001000)
{
    External (\_SB.PCI0, DeviceObj)
    External (\_SB.PCI0.GPPX, DeviceObj)
    External (\_SB.PCI0.LPC0.EC0_, DeviceObj)
    External (\_SB.PCI0.LPC0.EC0_.M042, MethodObj, IntObj, {IntObj})
    External (\_SB.PCI0.LPC0.EC0_.OKEC, IntObj)

    Scope (\_SB.PCI0.GPPX)
    {
        // Port tag, device, function and secondary bus of this port, written
        // by the driver. It must stay the first object of the table.
        Name (M334, Buffer (0x04) { 0x00, 0x00, 0x00, 0x00 })

        // Deepest wake state in S0 without runtime D3: D3hot.
        Name (YS0W, 0x03)

        Name (TBEC, Zero)  // hot-plug events seen since boot

        // Bus, device and function of the port as one _ADR-like value.
        Method (TBLC, 0, NotSerialized)
        {
            Local0 = DerefOf (M334 [0x03]) << 0x10
            Local0 |= DerefOf (M334 [One]) << 0x08
            Return (Local0 | DerefOf (M334 [0x02]))
        }

        // A hot-plug event: tell the embedded controller, then the OS.
        Method (TBHP, 1, Serialized)
        {
            TBEC++
            If (\_SB.PCI0.LPC0.EC0_.OKEC)
            {
                \_SB.PCI0.LPC0.EC0_.M042 (Arg0)
            }
            Notify (\_SB.PCI0.GPPX, Zero)
        }

        Device (TBTC)
        {
            Name (_ADR, Zero)
            Method (_STA, 0, NotSerialized)
            {
                Return (0x0F)
            }
        }
    }

    Scope (\_GPE)
    {
        // Level event of the controller's wake pin.
        Method (XL11, 0, NotSerialized)
        {
            \_SB.PCI0.GPPX.TBHP (0x11)
        }
    }
}
