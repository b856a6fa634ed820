// The extended CMOS bank as its readers take it: the registers read, the
// breadcrumb area among them, and how the bank of a running machine is read
// so that a record being written is not taken half-written. tbcrumbs
// --read-port, KelVrtCrumbDump.efi and the QEMU guests' bank reports all read
// by these rules; e2e/host/Bank.py names the same registers (held to this
// header by tests/breadcrumb).
#pragma once
#include "KelVrtPkg/Library/KelVrtBreadcrumbLib/BreadcrumbStore.h"

// A bank image: register r at byte r.
constexpr UINTN BREADCRUMB_BANK_SIZE = 256;
// The registers a reader reads: the upper 128. The index ports of many
// chipsets and of QEMU's second clock are 7 bits wide, so 0x00-0x7F would
// read the same cells again; an image holds 0 there.
constexpr UINT8 BREADCRUMB_BANK_FIRST_READ = 0x80;
constexpr UINT8 BREADCRUMB_BANK_LAST_READ = 0xFF;

// The breadcrumb area, two runs of the store's layout: the records' line
// bytes with BreadcrumbEnable and HistoryCount after them, then the records'
// GUID keys, time stamps, file names and reserved bytes. 0x9A-0x9F between
// them are not part of it.
constexpr UINT8 BREADCRUMB_AREA_LOW_FIRST = BreadcrumbRegister(0, BREADCRUMB_LINE_HIGH);
constexpr UINT8 BREADCRUMB_AREA_LOW_LAST = CMOS_HISTORY_COUNT;
constexpr UINT8 BREADCRUMB_AREA_HIGH_FIRST = BreadcrumbRegister(0, BREADCRUMB_GUID_PREFIX);
constexpr UINT8 BREADCRUMB_AREA_HIGH_LAST = BreadcrumbRegister(BREADCRUMB_HISTORY_DEPTH, BREADCRUMB_RESERVED);

constexpr BOOLEAN IsBreadcrumbAreaRegister(UINTN Register) {
  return (Register >= BREADCRUMB_AREA_LOW_FIRST && Register <= BREADCRUMB_AREA_LOW_LAST) ||
         (Register >= BREADCRUMB_AREA_HIGH_FIRST && Register <= BREADCRUMB_AREA_HIGH_LAST);
}

// The two runs hold every register of the four records and the two control
// registers once, and nothing else.
constexpr BOOLEAN BreadcrumbAreaIsTheStoreLayout(VOID) {
  UINT8 Owners[BREADCRUMB_BANK_SIZE] = {};
  for (UINTN Record = 0; Record <= BREADCRUMB_HISTORY_DEPTH; Record++) {
    for (UINTN Byte = 0; Byte < BREADCRUMB_RECORD_SIZE; Byte++) {
      Owners[BreadcrumbRegister(Record, Byte)]++;
    }
  }
  Owners[CMOS_BREADCRUMB_ENABLE]++;
  Owners[CMOS_HISTORY_COUNT]++;
  for (UINTN Register = 0; Register < BREADCRUMB_BANK_SIZE; Register++) {
    if (Owners[Register] != (IsBreadcrumbAreaRegister(Register) ? 1 : 0)) {
      return FALSE;
    }
  }
  return TRUE;
}
static_assert(BreadcrumbAreaIsTheStoreLayout(), "the breadcrumb area is the store's records and control registers");
static_assert(BREADCRUMB_AREA_LOW_FIRST >= BREADCRUMB_BANK_FIRST_READ, "a reader reads the whole area");

// Reading the bank of a running machine. The index and data accesses are a
// pair nothing protects: an RTC or ACPI driver using 0x72/0x73 at the same
// moment can hand the reader the wrong register, or one being written. So
// every register from BREADCRUMB_BANK_FIRST_READ to BREADCRUMB_BANK_LAST_READ
// is read once (its number written to the index port, the data port read
// once and never written), then the whole bank again, and the breadcrumb
// areas of the two reads compared; while they differ the bank is read once
// more and compared with the read before, BREADCRUMB_BANK_READS reads at
// most. Registers outside the area may differ (a bank that mirrors the clock
// has its live registers at 0x80-0x8F). The last read is kept, and the index
// is left at BREADCRUMB_BANK_INDEX_LEFT.
constexpr UINTN BREADCRUMB_BANK_READS = 3;
constexpr UINT8 BREADCRUMB_BANK_INDEX_LEFT = BREADCRUMB_BANK_LAST_READ;

constexpr BOOLEAN SameBreadcrumbArea(const UINT8 *A, const UINT8 *B) {
  for (UINTN Register = BREADCRUMB_AREA_LOW_FIRST; Register <= BREADCRUMB_AREA_HIGH_LAST; Register++) {
    if (A[Register] != B[Register] && IsBreadcrumbAreaRegister(Register)) {
      return FALSE;
    }
  }
  return TRUE;
}

// One read of registers BREADCRUMB_BANK_FIRST_READ to BREADCRUMB_BANK_LAST_READ
// into their places in Image; ReadRegister(Register) writes the index and
// reads the data port.
template <typename READ_REGISTER>
VOID ReadBreadcrumbBankOnce(READ_REGISTER &ReadRegister, UINT8 *Image) {
  for (UINTN Register = BREADCRUMB_BANK_FIRST_READ; Register <= BREADCRUMB_BANK_LAST_READ; Register++) {
    Image[Register] = ReadRegister((UINT8)Register);
  }
}

// The bank by the policy above into Image (BREADCRUMB_BANK_SIZE bytes, 0
// below BREADCRUMB_BANK_FIRST_READ), with the read before the last in
// Previous, so that a caller can name what changed. *Reads is the number of
// reads taken. TRUE when the last two reads agree on the area; FALSE after
// BREADCRUMB_BANK_READS reads none of which agreed with the one before.
template <typename READ_REGISTER>
BOOLEAN ReadBreadcrumbBank(READ_REGISTER &&ReadRegister, UINT8 *Image, UINT8 *Previous, UINTN *Reads) {
  for (UINTN Register = 0; Register < BREADCRUMB_BANK_FIRST_READ; Register++) {
    Image[Register] = 0;
  }
  ReadBreadcrumbBankOnce(ReadRegister, Image);
  *Reads = 1;
  while (*Reads < BREADCRUMB_BANK_READS) {
    for (UINTN Register = 0; Register < BREADCRUMB_BANK_SIZE; Register++) {
      Previous[Register] = Image[Register];
    }
    ReadBreadcrumbBankOnce(ReadRegister, Image);
    (*Reads)++;
    if (SameBreadcrumbArea(Previous, Image)) {
      return TRUE;
    }
  }
  return FALSE;
}
