// The boot breadcrumb store in the extended CMOS bank (index port 0x72, data
// port 0x73): record 0 for the current boot, records 1-3 for earlier boots,
// and the two control registers.
#pragma once
#include "KelVrtUefi/Base.h"

constexpr UINT16 CMOS_EXT_INDEX_PORT = 0x72;
constexpr UINT16 CMOS_EXT_DATA_PORT = 0x73;
constexpr UINT16 RTC_INDEX_PORT = 0x70;
constexpr UINT16 RTC_DATA_PORT = 0x71;

constexpr UINT8 CMOS_BREADCRUMB_ENABLE = 0x98;
constexpr UINT8 CMOS_HISTORY_COUNT = 0x99;
constexpr UINT8 BREADCRUMB_HISTORY_DEPTH = 3;
constexpr UINTN BREADCRUMB_RECORD_SIZE = 26;
constexpr UINTN BREADCRUMB_FILE_NAME_SIZE = 15;

// Record byte order, as the history copy moves a record.
constexpr UINTN BREADCRUMB_GUID_PREFIX = 0;  // 4 bytes
constexpr UINTN BREADCRUMB_GUID_SUM = 4;
constexpr UINTN BREADCRUMB_RESERVED = 5;
constexpr UINTN BREADCRUMB_MONTH = 6;
constexpr UINTN BREADCRUMB_DAY_HOUR = 7;
constexpr UINTN BREADCRUMB_HOUR_MINUTE = 8;
constexpr UINTN BREADCRUMB_FILE_NAME = 9;  // 15 bytes
constexpr UINTN BREADCRUMB_LINE_HIGH = 24;
constexpr UINTN BREADCRUMB_LINE_LOW = 25;

// The extended CMOS register that holds byte Byte of record Record (0-3).
constexpr UINT8 BreadcrumbRegister(UINTN Record, UINTN Byte) {
  return Byte <= BREADCRUMB_GUID_SUM        ? (UINT8)(0xA0 + 8 * Record + Byte)
         : Byte == BREADCRUMB_RESERVED      ? (UINT8)(0xCF + 16 * Record)
         : Byte <= BREADCRUMB_HOUR_MINUTE   ? (UINT8)(0xA0 + 8 * Record + Byte - 1)
         : Byte < BREADCRUMB_LINE_HIGH      ? (UINT8)(0xC0 + 16 * Record + Byte - BREADCRUMB_FILE_NAME)
         : Byte == BREADCRUMB_LINE_HIGH     ? (UINT8)(0x90 + 2 * Record)
                                            : (UINT8)(0x91 + 2 * Record);
}
static_assert(BreadcrumbRegister(0, BREADCRUMB_GUID_SUM) == 0xA4, "record 0 sum");
static_assert(BreadcrumbRegister(0, BREADCRUMB_MONTH) == 0xA5, "record 0 month");
static_assert(BreadcrumbRegister(0, BREADCRUMB_HOUR_MINUTE) == 0xA7, "record 0 hour-minute");
static_assert(BreadcrumbRegister(1, BREADCRUMB_GUID_PREFIX) == 0xA8, "record 1 guid");
static_assert(BreadcrumbRegister(3, BREADCRUMB_HOUR_MINUTE) == 0xBF, "record 3 hour-minute");
static_assert(BreadcrumbRegister(0, BREADCRUMB_RESERVED) == 0xCF, "record 0 reserved");
static_assert(BreadcrumbRegister(3, BREADCRUMB_RESERVED) == 0xFF, "record 3 reserved");
static_assert(BreadcrumbRegister(2, BREADCRUMB_FILE_NAME) == 0xE0, "record 2 name");
static_assert(BreadcrumbRegister(3, BREADCRUMB_FILE_NAME + 14) == 0xFE, "record 3 name end");
static_assert(BreadcrumbRegister(0, BREADCRUMB_LINE_HIGH) == 0x90, "record 0 line high");
static_assert(BreadcrumbRegister(3, BREADCRUMB_LINE_LOW) == 0x97, "record 3 line low");

struct SOURCE_LOCATION {
  CHAR8 FileName[BREADCRUMB_FILE_NAME_SIZE];
  UINT16 Line;
};

UINT8 CmosRead(UINT8 Register);
VOID CmosWrite(UINT8 Register, UINT8 Value);

VOID ClearBreadcrumbArea(VOID);
VOID RotateBreadcrumbHistory(VOID);
BOOLEAN GetSourceLocation(const CHAR8 *Path, UINT32 Line, SOURCE_LOCATION *Location);
VOID RecordSourceLine(const CHAR8 *Path, UINT32 Line);
