// QEMU's firmware configuration device: the file directory and file reads
// through the selector (0x510, 16 bits) and data (0x511, 8 bits) ports.
#include "KelVrtPkg/Platform/QemuQ35/TableServiceDxe/FwCfg.h"
#include "KelVrtPkg/Platform/QemuQ35/TableServiceDxe/Q35PortIo.h"

// Finds a file by a linear scan of the device's directory, then selects that file's key and copies
// its bytes; the device keeps the read position, so the order of port accesses matters.
constexpr UINT16 FW_CFG_FILE_DIR = 0x19;
constexpr UINTN FW_CFG_NAME_SIZE = 56;

static VOID Select(UINT16 Key) { PortWrite16(FW_CFG_SELECTOR_PORT, Key); }

// The device's directory and entries are big-endian.
static UINT32 ReadBigEndian(UINTN Bytes) {
  UINT32 Value = 0;
  for (UINTN I = 0; I < Bytes; I++) {
    Value = (Value << 8) | PortRead8(FW_CFG_DATA_PORT);
  }
  return Value;
}

static BOOLEAN NameIs(const CHAR8 *Entry, const CHAR8 *Name) {
  UINTN I = 0;
  while (I < FW_CFG_NAME_SIZE && Name[I] != 0 && Entry[I] == Name[I]) {
    I++;
  }
  // Both names must end together, so a mere prefix does not match.
  return I < FW_CFG_NAME_SIZE && Name[I] == 0 && Entry[I] == 0;
}

UINTN FwCfgReadFile(const CHAR8 *Name, UINT8 *Buffer, UINTN Capacity, BOOLEAN *TooLarge) {
  *TooLarge = FALSE;
  Select(FW_CFG_FILE_DIR);
  UINT32 Count = ReadBigEndian(4);
  for (UINT32 Index = 0; Index < Count; Index++) {
    UINT32 Size = ReadBigEndian(4);
    UINT16 Key = (UINT16)ReadBigEndian(2);
    ReadBigEndian(2);
    CHAR8 Entry[FW_CFG_NAME_SIZE];
    for (UINTN I = 0; I < FW_CFG_NAME_SIZE; I++) {
      Entry[I] = (CHAR8)PortRead8(FW_CFG_DATA_PORT);
    }
    if (!NameIs(Entry, Name)) {
      continue;
    }
    if (Size > Capacity) {
      *TooLarge = TRUE;
      return 0;
    }
    Select(Key);
    for (UINT32 I = 0; I < Size; I++) {
      Buffer[I] = PortRead8(FW_CFG_DATA_PORT);
    }
    return Size;
  }
  return 0;
}
