// Decoding of the boot breadcrumb area of an extended CMOS bank (256
// registers, register r at byte r): the current record and the earlier
// boots, for tbsim's account and for tbcrumbs.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace crumbs {

constexpr std::size_t kBankSize = 256;

// One 26-byte record as stored, with its fields taken apart.
struct Breadcrumb {
  unsigned Record = 0;                       // 0 current, 1-3 history
  std::array<uint8_t, 4> GuidPrefix{};       // first four GUID bytes, text order
  uint8_t GuidSum = 0;                       // sum of the 16 GUID bytes mod 256
  uint8_t Reserved = 0;
  uint8_t Month = 0;                         // as stored (1-12 when valid)
  uint8_t DayHour = 0;                       // raw packed bytes
  uint8_t HourMinute = 0;
  unsigned Day = 0;                          // unpacked from DayHour/HourMinute
  unsigned Hour = 0;
  unsigned Minute = 0;
  std::string FileName;                      // up to the first zero, at most 15
  std::array<uint8_t, 15> FileNameBytes{};   // the 15 bytes as stored
  uint16_t Line = 0;

  // Nothing recorded at all: every byte zero.
  bool Empty() const;
  // A module entry has stamped the record: its GUID key or time is not all
  // zero. An area enabled before any entry line logs source lines into a
  // record that has no stamp, which is no fault.
  bool EntryStamped() const;
  // The time stamp is a real date and time (month 1-12, day 1-31, hour 0-23,
  // minute 0-59).
  bool TimeValid() const;
  // "A1B2C3D4" (upper-case hex of the prefix).
  std::string GuidPrefixText() const;
  // "12-22 10:30" (month-day hour:minute); "??" for fields out of range.
  std::string TimeText() const;
  // "KelVrtThunderbo:300", or "-" when no source line is recorded.
  std::string SourceText() const;
};

enum class AreaStatus {
  Ok,                   // initialised, history count 0-3
  NotInitialised,       // BreadcrumbEnable (0x98) is 0
  HistoryCountTooLarge, // HistoryCount (0x99) above 3: the recorder acts as 3
};

struct BreadcrumbArea {
  AreaStatus Status = AreaStatus::Ok;
  uint8_t Enable = 0;        // register 0x98
  uint8_t HistoryCount = 0;  // register 0x99, as stored
  Breadcrumb Current;        // record 0
  // The earlier boots that hold data, most recent first (at most three).
  std::vector<Breadcrumb> History;
};

// Record n (0-3) of the bank, whatever the control bytes say.
Breadcrumb DecodeRecord(std::span<const uint8_t, kBankSize> Bank, unsigned Record);

// The whole area: control bytes, record 0 and the history in order, most
// recent first. With HistoryCount n below 4 the history is records n..1;
// above 3 it is taken as 3 (records 3, 2, 1), as the recorder treats it.
// When the area is not initialised the history is still decoded by the
// stored count (clamped to 3) so that a caller may show it as stale.
BreadcrumbArea DecodeBank(std::span<const uint8_t, kBankSize> Bank);

// A plain sentence for the status ("area not initialised (0x98 is 0)", ...);
// empty for Ok.
std::string StatusText(const BreadcrumbArea& Area);

// The GUID prefix and byte sum of a GUID in registry form
// ("A1B2C3D4-E5F6-A7B8-C9D0-E1F2A3B4C5D6"), computed by the debug hook's own
// ReadGuidField; nullopt when the text is not a GUID. Used to match a
// cross-reference.
struct GuidKey {
  std::array<uint8_t, 4> Prefix{};
  uint8_t Sum = 0;
  bool operator==(const GuidKey&) const = default;
};
std::optional<GuidKey> GuidKeyOf(const std::string& RegistryGuid);

// The GUID field of a module-entry line where the debug hook reads it (its
// own FindGuidField): the 36 characters after the first '[' whose ']' stands
// 37 characters on, within the part of the line the hook's buffer holds;
// empty when there is none.
std::string ModuleEntryGuidField(const std::string& Line);

// A sign of a record or of the history left half-written by a reset: what
// was seen and what it may mean. Record is the record it concerns (0-3), or
// -1 for the area's control bytes.
struct TornFlag {
  int Record = -1;
  std::string Text;
  // A stamped GUID key no cross-reference entry matches: a module the file
  // does not list, or a key torn while it was written. Named as such ("not
  // in the cross-reference"), and not a tear by itself: the bank stays sound.
  bool Unlisted = false;
  // The record holds registers the bank does not keep (they read a byte of
  // the bank's own, whatever was written): the fields named are not what
  // the recorder wrote, and checks on them are left out rather than taken
  // for a tear. Not a tear either.
  bool NotKept = false;
};

// The fields of record Record (0-3) that lie in the registers Unkept, each as
// "HourMinute (0xB7)" or "GuidPrefix byte 2 (0xB2)", in record byte order.
std::vector<std::string> UnkeptFields(unsigned Record, std::span<const uint8_t> Unkept);

// Every torn state the layout lets a reader see in an initialised area: a
// time stamp that is no date (in a record with an entry stamp), a file name with line 0, file-name bytes that
// are not printable or not NUL-padded, a history count that counts a record
// holding nothing, two neighbouring history records alike (and not empty),
// and (with Known) a stamped GUID key that matches no module. A completed boot leaves none of
// these (unless two boots were alike, which the flag allows for).
// With Unkept, the registers the bank does not keep: a record holding one
// gets a NotKept note instead of the checks that read those fields.
std::vector<TornFlag> TornStateFlags(const BreadcrumbArea& Area,
                                     const std::function<bool(const GuidKey&)>& Known = {},
                                     std::span<const uint8_t> Unkept = {});

}  // namespace crumbs
