/*
 * A small DSDT for loading the Thunderbolt SSDTs in an AML interpreter: the
 * root bridge, the Thunderbolt root port under its platform name and the
 * embedded controller the tables call. Tests rename PCI0 and GP17 in this
 * text to match the board under test.
 */
DefinitionBlock ("", "DSDT", 2, "KELVRT", "TBTDSDT", 0x00000001)
{
    Scope (\_SB)
    {
        Device (PCI0)
        {
            Name (_HID, EisaId ("PNP0A08"))
            Name (_CID, EisaId ("PNP0A03"))
            Name (_UID, Zero)

            Device (GP17)
            {
                Name (_ADR, 0x00080001)
            }

            Device (LPC0)
            {
                Name (_ADR, 0x00140003)

                Device (EC0_)
                {
                    Name (_HID, EisaId ("PNP0C09"))
                    Name (_UID, Zero)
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
}
