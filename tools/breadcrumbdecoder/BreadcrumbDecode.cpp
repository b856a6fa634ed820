// Decoding of the breadcrumb records; the register map is the recorder's own
// (KelVrtPkg/Library/KelVrtBreadcrumbLib/BreadcrumbStore.h), and so are a
// module-entry line's GUID field and its key (DebugHook.h), so the two cannot
// drift apart.
#include "tools/breadcrumbdecoder/BreadcrumbDecode.h"

#include <algorithm>
#include <cstdio>

#include "KelVrtPkg/Library/KelVrtBreadcrumbLib/BreadcrumbStore.h"
#include "KelVrtPkg/Library/KelVrtBreadcrumbLib/DebugHook.h"
#include "sim/TextRules.h"

namespace crumbs {

namespace {

std::string TwoDigits(unsigned Value, bool Valid) {
  if (!Valid) return "??";
  char Text[8];
  std::snprintf(Text, sizeof Text, "%02u", Value);
  return Text;
}

}  // namespace

// Day, Hour, Minute and FileName are left out because they derive from bytes tested here. Record
// is left out too: it is the slot's number, not stored data, so an all-zero record 3 still counts
// as empty.
bool Breadcrumb::Empty() const {
  for (uint8_t B : GuidPrefix)
    if (B) return false;
  for (uint8_t B : FileNameBytes)
    if (B) return false;
  return GuidSum == 0 && Reserved == 0 && Month == 0 && DayHour == 0 && HourMinute == 0 &&
         Line == 0;
}

// Reserved, the file name and the line do not count as a stamp, so a record can be neither Empty
// nor stamped.
bool Breadcrumb::EntryStamped() const {
  for (uint8_t B : GuidPrefix)
    if (B) return true;
  return GuidSum != 0 || Month != 0 || DayHour != 0 || HourMinute != 0;
}

// Only ranges are tested, not month lengths, so 02-31 passes. The packed fields can hold hours up
// to 31 and minutes up to 63, so those need their upper limits.
bool Breadcrumb::TimeValid() const {
  return Month >= 1 && Month <= 12 && Day >= 1 && Day <= 31 && Hour <= 23 && Minute <= 59;
}

std::string Breadcrumb::GuidPrefixText() const {
  // Eight hex digits and the terminating NUL fill this exactly.
  char Text[9];
  std::snprintf(Text, sizeof Text, "%02X%02X%02X%02X", GuidPrefix[0], GuidPrefix[1],
                GuidPrefix[2], GuidPrefix[3]);
  return Text;
}

std::string Breadcrumb::TimeText() const {
  return TwoDigits(Month, Month >= 1 && Month <= 12) + "-" + TwoDigits(Day, Day >= 1 && Day <= 31) +
         " " + TwoDigits(Hour, Hour <= 23) + ":" + TwoDigits(Minute, Minute <= 59);
}

std::string Breadcrumb::SourceText() const {
  if (FileName.empty() && Line == 0) return "-";
  return (FileName.empty() ? std::string("?") : FileName) + ":" + std::to_string(Line);
}

Breadcrumb DecodeRecord(std::span<const uint8_t, kBankSize> Bank, unsigned Record) {
  // Each record byte is found through BreadcrumbRegister, so nothing here assumes that
  // neighbouring bytes of a record sit in neighbouring registers. Record must be 0-3, since the
  // index into the bank is not checked.
  auto Byte = [&](UINTN Field) { return Bank[BreadcrumbRegister(Record, Field)]; };
  Breadcrumb C;
  C.Record = Record;
  for (unsigned I = 0; I < 4; ++I) C.GuidPrefix[I] = Byte(BREADCRUMB_GUID_PREFIX + I);
  C.GuidSum = Byte(BREADCRUMB_GUID_SUM);
  C.Reserved = Byte(BREADCRUMB_RESERVED);
  C.Month = Byte(BREADCRUMB_MONTH);
  C.DayHour = Byte(BREADCRUMB_DAY_HOUR);
  C.HourMinute = Byte(BREADCRUMB_HOUR_MINUTE);
  // DayHour:HourMinute, big-endian, is day << 11 | hour << 6 | minute.
  unsigned Packed = (unsigned(C.DayHour) << 8) | C.HourMinute;
  // The hour straddles both bytes, so they are joined before the split. Day 22, 10:30 is 45056 +
  // 640 + 30 = 0xB29E, stored as 0xB2 0x9E; shifting and masking gives back 22, 10 and 30.
  C.Day = Packed >> 11;
  C.Hour = (Packed >> 6) & 0x1F;
  C.Minute = Packed & 0x3F;
  for (unsigned I = 0; I < BREADCRUMB_FILE_NAME_SIZE; ++I) {
    C.FileNameBytes[I] = Byte(BREADCRUMB_FILE_NAME + I);
  }
  for (uint8_t B : C.FileNameBytes) {
    // A name that fills all 15 bytes has no NUL and ends with the loop. Bytes after a NUL are
    // dropped from FileName but stay in FileNameBytes, where FileNameProblem looks for them.
    if (B == 0) break;
    // Keep the name printable whatever a stray CMOS holds.
    C.FileName += (B >= 0x20 && B < 0x7F) ? char(B) : '?';
  }
  C.Line = uint16_t((Byte(BREADCRUMB_LINE_HIGH) << 8) | Byte(BREADCRUMB_LINE_LOW));
  return C;
}

BreadcrumbArea DecodeBank(std::span<const uint8_t, kBankSize> Bank) {
  BreadcrumbArea Area;
  Area.Enable = Bank[CMOS_BREADCRUMB_ENABLE];
  Area.HistoryCount = Bank[CMOS_HISTORY_COUNT];
  // This test comes first, so an area that is not enabled is reported as such even when its count
  // is also out of range. Decoding goes on in either case.
  if (Area.Enable == 0) {
    Area.Status = AreaStatus::NotInitialised;
  } else if (Area.HistoryCount > BREADCRUMB_HISTORY_DEPTH) {
    Area.Status = AreaStatus::HistoryCountTooLarge;
  }
  Area.Current = DecodeRecord(Bank, 0);
  // The clamp keeps a stray count such as 0xFF from asking for records past the third.
  // Area.HistoryCount keeps the stored value for the messages; a count of 0 leaves History empty.
  unsigned Count = Area.HistoryCount > BREADCRUMB_HISTORY_DEPTH ? BREADCRUMB_HISTORY_DEPTH
                                                                 : Area.HistoryCount;
  // While filling, record Count is the latest; once full, record 3 is.
  for (unsigned R = Count; R >= 1; --R) Area.History.push_back(DecodeRecord(Bank, R));
  return Area;
}

std::string StatusText(const BreadcrumbArea& Area) {
  char Text[128];
  switch (Area.Status) {
    case AreaStatus::Ok:
      return "";
    case AreaStatus::NotInitialised:
      return "breadcrumb area not initialised (register 0x98 is 0)";
    case AreaStatus::HistoryCountTooLarge:
      std::snprintf(Text, sizeof Text,
                    "history count out of range (register 0x99 is 0x%02X, above 3; read as 3)",
                    Area.HistoryCount);
      return Text;
  }
  return "";
}

namespace {

constexpr char kMayHaveReset[] = "the machine may have reset while this record was being written";

// Record is not compared, as it differs between any two slots and would make every pair unequal.
// The unpacked fields follow from the bytes compared.
bool SameBytes(const Breadcrumb& A, const Breadcrumb& B) {
  return A.GuidPrefix == B.GuidPrefix && A.GuidSum == B.GuidSum && A.Reserved == B.Reserved &&
         A.Month == B.Month && A.DayHour == B.DayHour && A.HourMinute == B.HourMinute &&
         A.FileNameBytes == B.FileNameBytes && A.Line == B.Line;
}

// Printable up to the first NUL, and NUL from there on, as the recorder
// writes a name.
std::optional<std::string> FileNameProblem(const Breadcrumb& C) {
  // Once a NUL is seen, any later non-zero byte is a problem, printable or not: "AB", NUL, "C"
  // fails with the first message. A name of 15 printable bytes passes without a NUL. Only the
  // first problem found is returned.
  bool Ended = false;
  for (uint8_t B : C.FileNameBytes) {
    if (Ended && B != 0) return "bytes after the name's end are not NUL (a shorter name written over a longer one)";
    if (B == 0) Ended = true;
    else if (B < 0x20 || B >= 0x7F) return "bytes that are not printable";
  }
  return std::nullopt;
}

// A record byte's name, as the layout calls the field it is part of.
std::string FieldName(UINTN Byte) {
  // The tests rely on the fields' ascending order in the record. The single-byte fields must be
  // matched before the file name's range test, which has only an upper bound and would take them
  // in, making the subtraction wrap.
  if (Byte < BREADCRUMB_GUID_SUM) return "GuidPrefix byte " + std::to_string(Byte);
  if (Byte == BREADCRUMB_GUID_SUM) return "GuidSum";
  if (Byte == BREADCRUMB_RESERVED) return "Reserved";
  if (Byte == BREADCRUMB_MONTH) return "Month";
  if (Byte == BREADCRUMB_DAY_HOUR) return "DayHour";
  if (Byte == BREADCRUMB_HOUR_MINUTE) return "HourMinute";
  if (Byte < BREADCRUMB_LINE_HIGH) return "FileName byte " + std::to_string(Byte - BREADCRUMB_FILE_NAME);
  return Byte == BREADCRUMB_LINE_HIGH ? "Line high byte" : "Line low byte";
}

// The record's bytes (record byte numbers) that lie in unkept registers.
std::vector<UINTN> UnkeptBytes(unsigned Record, std::span<const uint8_t> Unkept) {
  std::vector<UINTN> Bytes;
  for (UINTN Byte = 0; Byte < BREADCRUMB_RECORD_SIZE; Byte++) {
    // Unkept holds register numbers of the bank while Byte is a position in the record, so it is
    // mapped before the search. With an empty Unkept nothing matches and all checks run.
    if (std::find(Unkept.begin(), Unkept.end(), BreadcrumbRegister(Record, Byte)) != Unkept.end())
      Bytes.push_back(Byte);
  }
  return Bytes;
}

// Which of a record's checks read a byte the bank does not keep.
struct UnkeptChecks {
  bool Guid = false, Time = false, FileName = false, Line = false;
  explicit UnkeptChecks(const std::vector<UINTN>& Bytes) {
    for (UINTN Byte : Bytes) {
      // Prefix and sum share one flag because the key is compared as a whole. Reserved sets no
      // flag, since no check reads it, though NotKeptNotes still names it.
      Guid |= Byte <= BREADCRUMB_GUID_SUM;
      Time |= Byte >= BREADCRUMB_MONTH && Byte <= BREADCRUMB_HOUR_MINUTE;
      FileName |= Byte >= BREADCRUMB_FILE_NAME && Byte < BREADCRUMB_LINE_HIGH;
      Line |= Byte >= BREADCRUMB_LINE_HIGH;
    }
  }
};

std::string JoinedList(const std::vector<std::string>& Items) {
  std::string Text;
  for (std::size_t I = 0; I < Items.size(); I++)
    Text += (I == 0 ? "" : I + 1 == Items.size() ? " and " : ", ") + Items[I];
  return Text;
}

// The notes on a record's fields that are not what the recorder wrote: its
// own unkept registers, and in a full history the bytes it took from the
// next record's unkept registers at the last shift (Carried).
void NotKeptNotes(const Breadcrumb& C, std::span<const uint8_t> Unkept, const std::vector<UINTN>& Carried,
                  std::vector<TornFlag>& Out) {
  int R = static_cast<int>(C.Record);
  std::vector<std::string> Own = UnkeptFields(C.Record, Unkept);
  if (!Own.empty()) {
    // The last two values are Unlisted and NotKept: this is a note, not a sign of a tear.
    Out.push_back({R,
                   JoinedList(Own) + (Own.size() == 1 ? " is" : " are") +
                       " not kept by this bank: it reads its own byte there, not what the recorder wrote",
                   false, true});
  }
  if (Carried.empty()) return;
  std::vector<std::string> Fields, Registers;
  char Register[8];
  for (UINTN Byte : Carried) {
    Fields.push_back(FieldName(Byte));
    // The same byte position serves both records: FieldName names the field in this one, and the
    // register is where the next one keeps it. TornStateFlags passes Carried only for records
    // below the history depth, so Record + 1 exists.
    std::snprintf(Register, sizeof Register, "0x%02X", BreadcrumbRegister(C.Record + 1, Byte));
    Registers.push_back(Register);
  }
  Out.push_back({R,
                 JoinedList(Fields) + " may be what record " + std::to_string(C.Record + 1) + "'s registers " +
                     JoinedList(Registers) +
                     ", which this bank does not keep, read: a full history moves that record here at each boot",
                 false, true});
}

void RecordFlags(const Breadcrumb& C, const std::function<bool(const GuidKey&)>& Known,
                 std::span<const uint8_t> Unkept, const std::vector<UINTN>& Carried, std::vector<TornFlag>& Out) {
  if (C.Empty()) return;
  int R = static_cast<int>(C.Record);
  std::vector<UINTN> NotKept = UnkeptBytes(C.Record, Unkept);
  // A byte in both lists does no harm, as UnkeptChecks only sets flags.
  NotKept.insert(NotKept.end(), Carried.begin(), Carried.end());
  UnkeptChecks Skip(NotKept);
  NotKeptNotes(C, Unkept, Carried, Out);
  char Text[160];
  // A key stored with the time still zero is caught here, since month 0 is out of range.
  if (C.EntryStamped() && !C.TimeValid() && !Skip.Time) {
    std::snprintf(Text, sizeof Text, "the time stamp is not a date and time (stored 0x%02X 0x%02X 0x%02X): %s",
                  C.Month, C.DayHour, C.HourMinute, kMayHaveReset);
    Out.push_back({R, Text});
  }
  // The condition reads both name and line, so either one being unkept drops the check.
  if (C.FileNameBytes[0] != 0 && C.Line == 0 && !Skip.FileName && !Skip.Line) {
    Out.push_back({R, std::string("a file name with line 0: ") + kMayHaveReset});
  }
  std::optional<std::string> Problem = Skip.FileName ? std::nullopt : FileNameProblem(C);
  if (Problem) {
    Out.push_back({R, "the file name has " + *Problem + ": " + kMayHaveReset});
  }
  // Known is tested before the call because calling an empty std::function throws, and the default
  // argument is empty. The final true sets Unlisted.
  if (C.EntryStamped() && Known && !Skip.Guid && !Known({C.GuidPrefix, C.GuidSum})) {
    Out.push_back({R,
                   std::string("the module's GUID key matches no entry of the cross-reference: a module it does "
                               "not list (give a Guid.xref that lists it), or ") + kMayHaveReset,
                   true});
  }
}

}  // namespace

std::vector<std::string> UnkeptFields(unsigned Record, std::span<const uint8_t> Unkept) {
  std::vector<std::string> Fields;
  char Register[8];
  for (UINTN Byte : UnkeptBytes(Record, Unkept)) {
    std::snprintf(Register, sizeof Register, "0x%02X", BreadcrumbRegister(Record, Byte));
    Fields.push_back(FieldName(Byte) + " (" + Register + ")");
  }
  return Fields;
}

std::vector<TornFlag> TornStateFlags(const BreadcrumbArea& Area, const std::function<bool(const GuidKey&)>& Known,
                                     std::span<const uint8_t> Unkept) {
  std::vector<TornFlag> Out;
  // A history count that is too large does not stop the checks; they run on the clamped history.
  if (Area.Status == AreaStatus::NotInitialised) return Out;
  // A full history moves record 2 into record 1 and record 3 into record 2
  // at each boot (RotateBreadcrumbHistory).
  bool Full = Area.HistoryCount >= BREADCRUMB_HISTORY_DEPTH;
  // The shift does not write record 0, so nothing is carried into it.
  RecordFlags(Area.Current, Known, Unkept, {}, Out);
  for (const Breadcrumb& C : Area.History) {
    // The last record has no next one to take bytes from. In a full history, an unkept register in
    // record 3 also marks the same byte of record 2.
    bool Moved = Full && C.Record < BREADCRUMB_HISTORY_DEPTH;
    RecordFlags(C, Known, Unkept, Moved ? UnkeptBytes(C.Record + 1, Unkept) : std::vector<UINTN>{}, Out);
  }
  char Text[240];
  for (const Breadcrumb& C : Area.History) {
    if (!C.Empty()) continue;
    std::snprintf(Text, sizeof Text,
                  "the history count (0x99 = %u) counts record %u, which holds nothing: the count may have been "
                  "raised before the copy it counts, and the machine reset in between",
                  Area.HistoryCount, C.Record);
    // Filed under -1 because the count is in doubt, not the record's bytes.
    Out.push_back({-1, Text});
  }
  // Written as I + 1 < size because size() - 1 would wrap on an empty history.
  for (std::size_t I = 0; I + 1 < Area.History.size(); I++) {
    const Breadcrumb &A = Area.History[I], &B = Area.History[I + 1];
    // Two empty neighbours are equal as well, but the loop above has already reported each of
    // them.
    if (A.Empty() || !SameBytes(A, B)) continue;
    std::snprintf(Text, sizeof Text,
                  "records %u and %u are identical: two boots alike, or the machine may have reset while the history "
                  "was being shifted",
                  A.Record, B.Record);
    Out.push_back({-1, Text});
  }
  return Out;
}

std::optional<GuidKey> GuidKeyOf(const std::string& Guid) {
  EFI_GUID Parsed;
  // Parsed itself is not used: the parse is the gate for the copy below, whose length is that of
  // Guid and must fit between the brackets in Field.
  if (!textrules::ParseGuidText(Guid, &Parsed)) return std::nullopt;
  // The key the recorder keeps of the GUID written as a module-entry line's
  // field.
  CHAR8 Field[DEBUG_HOOK_GUID_FIELD_SPAN + 1];
  Field[0] = '[';
  std::copy(Guid.begin(), Guid.end(), Field + 1);
  Field[DEBUG_HOOK_GUID_FIELD_SPAN] = ']';
  GuidKey Key;
  // The offset 0 is that of the opening bracket. Reading the key this way makes it comparable with
  // the GuidPrefix and GuidSum of a record.
  ReadGuidField(Field, sizeof Field, 0, Key.Prefix.data(), &Key.Sum);
  return Key;
}

std::string ModuleEntryGuidField(const std::string& Line) {
  // The part of the line the hook's buffer holds, its last byte the end.
  UINTN Held = std::min(Line.size(), std::size_t(DEBUG_HOOK_BUFFER_SIZE - 1));
  // A result equal to Held means that no field was found. Otherwise Open is the '[', and the span
  // less one is the 36 characters between the brackets.
  UINTN Open = FindGuidField(Line.data(), Held);
  return Open == Held ? "" : Line.substr(Open + 1, DEBUG_HOOK_GUID_FIELD_SPAN - 1);
}

}  // namespace crumbs
