// What a board's firmware and the driver agree on besides the table service's
// layout: the SSDT files a service's AddSsdtTable reads, the progress codes
// the driver hands PostCode (a board's display or log shows them), and the
// PCD tokens it reads on a board with several root bridges. C11 and C++;
// inside the firmware kit, on the kit's base types.
#ifndef KEL_VRT_BOARD_CONTRACT_H_
#define KEL_VRT_BOARD_CONTRACT_H_

#include "Guid/KelVrtSsdtFiles.h"
#include "KelVrtUefi/Base.h"

// PostCode's codes: the entry and the ready-to-boot handler bracket their
// work with them.
enum {
  POST_CODE_ENTRY_START = 0xC56,
  POST_CODE_ENTRY_END = 0xC57,
  POST_CODE_READY_TO_BOOT_START = 0xC5C,
  POST_CODE_READY_TO_BOOT_END = 0xC5D
};

// The PCD tokens read through the PCD protocol's Get32 when the "$A07"
// table has more than one entry: the root port's and the root bridge's
// ACPI names, in the encoding of RootPortAslName. Local token numbers of the
// platform's PCD database; the driver reads one only where the database has
// it (its GetNextToken says so).
enum { PCD_TOKEN_GPPX_NAME = 1296, PCD_TOKEN_PCI0_NAME = 1297 };

#endif
