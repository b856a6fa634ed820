/*
 * Thunderbolt hot-plug events reported as embedded-controller queries on
 * boards without a dedicated wake pin.
 */
DefinitionBlock ("", "SSDT", 2, "KELVRT", "TBTQEVT", 0x00001000)
{
    External (\_SB.PCI0.GPPX, DeviceObj)
    External (\_SB.PCI0.GPPX.TBHP, MethodObj, UnknownObj, {IntObj})
    External (\_SB.PCI0.LPC0.EC0_, DeviceObj)

    Scope (\_SB.PCI0.LPC0.EC0_)
    {
        // Device attached.
        Method (XQ51, 0, NotSerialized)
        {
            \_SB.PCI0.GPPX.TBHP (0x51)
        }

        // Device detached or wake request.
        Method (XQ52, 0, NotSerialized)
        {
            \_SB.PCI0.GPPX.TBHP (0x52)
            Notify (\_SB.PCI0.GPPX, 0x02)
        }
    }
}
