/*
 * Runtime D3 of the Thunderbolt root port: its power resource and the
 * power-management objects, under names the driver makes predefined only
 * when runtime D3 is enabled.
 */
DefinitionBlock ("", "SSDT", 2, "KELVRT", "TBTRTD3", 0x00001000)
{
    External (\_SB.PCI0.GPPX, DeviceObj)
    External (\_SB.PCI0.GPPX.M334, BuffObj)

    Scope (\_SB.PCI0.GPPX)
    {
        Name (TBPS, One)  // the controller's power rail: 1 on
        Name (TBWK, Zero) // wake enabled by the OS

        PowerResource (TBPR, 0x00, 0x0000)
        {
            Method (_STA, 0, NotSerialized)
            {
                Return (TBPS)
            }

            Method (_ON, 0, Serialized)
            {
                Debug = "GPPX TBPR _ON, bus "
                Debug = DerefOf (M334 [0x03])
                TBPS = One
            }

            Method (_OFF, 0, Serialized)
            {
                TBPS = Zero
            }
        }

        Name (XPR0, Package (0x01) { TBPR })
        Name (XPR3, Package (0x01) { TBPR })
        Name (XPRW, Package (0x02) { 0x11, 0x04 })

        // Deepest wake state in S0 with runtime D3: D3cold.
        Name (XS0W, 0x04)

        Method (XRMV, 0, NotSerialized)
        {
            Return (One)
        }

        Method (XDSW, 3, NotSerialized)
        {
            TBWK = Arg0
        }

        Name (XDSD, Package (0x02)
        {
            ToUUID ("6211e2c0-58a3-4af3-90e1-927a4e0c55a4"),
            Package (0x01)
            {
                Package (0x02) { "HotPlugSupportInD3", One }
            }
        })
    }
}
