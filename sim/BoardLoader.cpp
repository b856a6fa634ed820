// The board schema: board JSON, read strictly (StrictJson.h), to
// sim::Board, every field checked against its range.
#include "sim/BoardLoader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "KelVrtPkg/Library/KelVrtAmlLib/AmlNameWalker.h"
#include "sim/SsdtKinds.h"
#include "sim/StrictJson.h"
#include "sim/Trace.h"
#include "KelVrtPlatformTables.h"
#include "sim/TextRules.h"

namespace sim {
namespace {

using json::Describe;
using json::Element;
using json::Excerpt;
using json::Shown;
using json::Hex;
using json::Json;
using json::Member;

// Limits on what is read: the largest SSDT and board file taken, far above
// real ones (a few KB) but bounded, so that a device such as /dev/zero
// named as a file is refused instead of read without end.
constexpr size_t kMaxSsdtBytes = 1 << 20;
// 64 MiB, against 1 MiB for an SSDT. LoadBoardFile passes it to the read itself, so the limit
// applies before the text is copied or parsed.
constexpr size_t kMaxBoardFileBytes = 64 << 20;

// Bridges nest at most this deep below a root bus: each one takes a bus
// number of its own, and there are 256.
constexpr size_t kMaxBridgeDepth = 255;

// A table signature in a message: its text when printable, else its bytes.
std::string SignatureInMessage(const uint8_t *Bytes) {
  // Packing the bytes into one word lets the same printable test serve here and for PCD names.
  // Bytes must point at four readable bytes; LoadSsdtFile calls this only after it has checked the
  // file against the header size.
  uint32_t Signature = Signature32(static_cast<CHAR8>(Bytes[0]), static_cast<CHAR8>(Bytes[1]),
                                   static_cast<CHAR8>(Bytes[2]), static_cast<CHAR8>(Bytes[3]));
  if (textrules::IsPrintableFourChars(Signature)) return "\"" + textrules::FourCharText(Signature) + "\"";
  char Text[16];
  // Four two-digit bytes and three spaces make 11 characters, 12 with the NUL, so Text holds the
  // whole.
  std::snprintf(Text, sizeof(Text), "%02X %02X %02X %02X", Bytes[0], Bytes[1], Bytes[2], Bytes[3]);
  return Text;
}

// Digits are refused only in the first place, so "GPP0" passes and "0GPP" does not; lower case
// fails anywhere. The size is tested first, which keeps the loop's four reads inside the string.
bool IsAcpiNameSeg(const std::string &Name) {
  if (Name.size() != 4) return false;
  for (size_t I = 0; I < 4; I++) {
    char C = Name[I];
    bool Ok = (C >= 'A' && C <= 'Z') || C == '_' || (I > 0 && C >= '0' && C <= '9');
    if (!Ok) return false;
  }
  return true;
}


// Turns one parsed JSON tree into a Board, with each Read method handling one key and passing its
// path along for the messages. A refusal goes through Fail, and the steps after a Fail call count
// on it not returning. The JsonInputError raised while reading is turned into a BoardError by
// ParseBoard.
class BoardReader : private json::Reader {
 public:
  BoardReader(std::string FileName, std::string BaseDir)
      : Reader(std::move(FileName), "board"), BaseDir_(std::move(BaseDir)) {}

  // Fields are read in this fixed order, whatever their order in the JSON, because some checks
  // look at what was read before: pcd comes before pcd_absent, and events before
  // enumerate_buses_before_entry. Moving one of these up would make its check see only defaults.
  Board Read(const Json &Root) const {
    ExpectObject(
        Root, "",
        {"name", "platform", "thunderbolt", "multi_bridge", "aux", "pci", "root_port_asl_name",
         "event_pin_to_gpe", "pcd", "pcd_absent", "protocols", "faults", "rtc", "cmos", "cmos_unkept", "hook_messages", "events",
         "enumerate_buses_before_entry", "stop_after_calls", "ssdt"});
    // B starts with the defaults of Board.h, so a key that is not given simply leaves its field
    // alone.
    Board B;
    if (const Json *V = Find(Root, "name")) B.Name = ReadString(*V, "name");
    if (const Json *V = Find(Root, "platform")) ReadPlatform(*V, B);
    // A missing key and null differ here: without the key the board keeps its default table of
    // zeros, while null removes the table. For multi_bridge and aux the default is already no
    // table, so there both mean the same.
    if (const Json *V = Find(Root, "thunderbolt")) B.Thunderbolt = ReadThunderbolt(*V);
    if (const Json *V = Find(Root, "multi_bridge")) B.MultiBridge = ReadMultiBridge(*V);
    if (const Json *V = Find(Root, "aux")) B.AuxKeepGpios = ReadAux(*V);
    if (const Json *V = Find(Root, "pci")) ReadPci(*V, B);
    if (const Json *V = Find(Root, "root_port_asl_name")) B.RootPortAslName = ReadAslName(*V);
    if (const Json *V = Find(Root, "event_pin_to_gpe")) ReadEventPins(*V, B);
    if (const Json *V = Find(Root, "pcd")) ReadPcd(*V, B);
    if (const Json *V = Find(Root, "pcd_absent")) ReadPcdAbsent(*V, B);
    if (const Json *V = Find(Root, "protocols")) ReadProtocols(*V, B);
    if (const Json *V = Find(Root, "faults")) ReadFaults(*V, B);
    if (const Json *V = Find(Root, "rtc")) ReadRtc(*V, B);
    if (const Json *V = Find(Root, "cmos")) ReadCmos(*V, B);
    // The raw cmos object goes along as well, since B.Cmos holds a byte for all 256 registers and
    // cannot tell a given 0 from the default one.
    if (const Json *V = Find(Root, "cmos_unkept")) ReadCmosUnkept(*V, Find(Root, "cmos"), B);
    if (const Json *V = Find(Root, "hook_messages")) ReadHookMessages(*V, B);
    if (const Json *V = Find(Root, "events")) ReadEvents(*V, B);
    if (const Json *V = Find(Root, "enumerate_buses_before_entry")) ReadEnumerateBeforeEntry(*V, B);
    // The last argument is the lowest value taken: calls are counted from 1, so 0 would name no
    // call.
    if (const Json *V = Find(Root, "stop_after_calls"))
      B.StopAfterCalls = ReadNumber(*V, "stop_after_calls", std::numeric_limits<uint32_t>::max(), 1);
    if (const Json *V = Find(Root, "ssdt")) ReadSsdts(*V, B);
    // Must come after ReadSsdts, so that only the kinds the board says nothing about get the
    // built-in bytes. A kind given as null already has its entry, marked Absent, and stays that
    // way.
    FillBuiltinSsdts(B);
    return B;
  }

 private:
  // The fields of one packed table (or entry) from an object of the board
  // file, each within its width, into Table; fields not given keep theirs.
  // Required names fields that must be given.
  void ReadTableFields(const Json &Value, const std::string &Path, const std::vector<TableField> &Fields,
                       void *Table, const std::vector<std::string_view> &Required = {}) const {
    // The names accepted in the object come from the same list that drives the storing below, so a
    // field added to the list is both allowed and read.
    std::vector<std::string_view> Names;
    for (const TableField &Field : Fields) Names.push_back(Field.BoardName);
    ExpectObject(Value, Path, Names);
    for (const TableField &Field : Fields) {
      std::string FieldPath = Member(Path, Field.BoardName);
      const Json *V = Find(Value, Field.BoardName);
      // A field outside Required may be left out, and Table then keeps what the caller put there:
      // the board's current values for platform, zeros for a multi-bridge entry.
      bool IsRequired = std::find(Required.begin(), Required.end(), Field.BoardName) != Required.end();
      if (V == nullptr && IsRequired) Fail(FieldPath, "required field missing");
      // Field.Max() is handed over as the limit before the value is narrowed and stored, so a
      // number too large for its field is refused instead of being cut to fit.
      if (V != nullptr) StoreTableField(Table, Field, static_cast<uint32_t>(ReadNumber(*V, FieldPath, Field.Max())));
    }
  }

  // The board's current values are laid out as tables, the given fields are written over them, and
  // the main table is read back into B. Fields left out therefore come back as they were. Only
  // Tables.Main is read back; the other tables built here are scratch.
  void ReadPlatform(const Json &Value, Board &B) const {
    PlatformTables Tables = BuildPlatformTables(B);
    ReadTableFields(Value, "platform", kMainTableFields, &Tables.Main);
    ReadMainTable(Tables.Main, B);
  }

  // Goes through the packed table as ReadPlatform does, but starts from a ThunderboltFields of
  // zeros, so an object with one field gives a table with that field set and zeros for the other
  // board fields.
  std::optional<ThunderboltFields> ReadThunderbolt(const Json &Value) const {
    if (Value.is_null()) return std::nullopt;
    THUNDERBOLT_TABLE Table = BuildThunderboltTable(ThunderboltFields{});
    ReadTableFields(Value, "thunderbolt", kThunderboltTableFields, &Table);
    return ReadThunderboltTable(Table);
  }

  std::optional<std::vector<MultiBridgeEntryDesc>> ReadMultiBridge(const Json &Value) const {
    if (Value.is_null()) return std::nullopt;
    ExpectArray(Value, "multi_bridge");
    // Checked before any entry is read, so an overlong list is refused by its count, not by a
    // fault in one of its entries.
    if (Value.size() > 16)
      Fail("multi_bridge", std::to_string(Value.size()) + " entries, at most 16 fit the table");
    std::vector<MultiBridgeEntryDesc> Entries;
    for (size_t I = 0; I < Value.size(); I++) {
      // A fresh zeroed table for each entry, of which only slot 0 is used as scratch. An optional
      // field left out of one entry is thus 0 and does not take over the value of the entry before
      // it.
      MULTI_BRIDGE_TABLE Table{};
      ReadTableFields(Value[I], Element("multi_bridge", I), kMultiBridgeEntryFields, &Table.Entry[0],
                      {"bus_base", "bus_limit"});
      Entries.push_back(ReadMultiBridgeEntry(Table.Entry[0]));
    }
    return Entries;
  }

  // An empty object is not the same as null: it gives a table whose KeepGpios is 0, while null
  // gives no table at all.
  std::optional<uint8_t> ReadAux(const Json &Value) const {
    if (Value.is_null()) return std::nullopt;
    THUNDERBOLT_AUX_TABLE Table{};
    ReadTableFields(Value, "aux", kAuxTableFields, &Table);
    return Table.KeepGpios;
  }

  // Each key is a root bus number from 0 to 255, and its list is read with an empty Nesting, which
  // is how ReadDevice knows that a device sits directly on a root bus.
  void ReadPci(const Json &Value, Board &B) const {
    ForEachNumberedKey(Value, "pci", 255, [&](uint64_t Bus, const Json &Devices, const std::string &Path) {
      B.Pci[static_cast<uint8_t>(Bus)] = ReadDeviceList(Devices, Path, {});
    });
  }

  // Nesting of a list: the root-bus device it is behind and the bridges
  // above it, checked before going deeper, so that neither the native stack
  // nor the paths grow past the limit.
  struct Nesting {
    // Path of the device on the root bus; empty while the list is the root bus's own.
    std::string RootDevice;
    // The number of bridges above the list, 0 for a root bus.
    size_t Depth = 0;
  };

  // Reads the devices of one bus, calling ReadDevice, which comes back here for the devices behind
  // a bridge. A device and function pair must be unique within the list only; the same pair may
  // appear behind another bridge, since that is another bus.
  std::vector<PciFunction> ReadDeviceList(const Json &Value, const std::string &Path, const Nesting &At) const {
    ExpectArray(Value, Path);
    std::vector<PciFunction> Devices;
    for (size_t I = 0; I < Value.size(); I++) {
      PciFunction F = ReadDevice(Value[I], Element(Path, I), At);
      // Comparing with each earlier device stays cheap: with dev at most 31 and fn at most 7 there
      // are 32 * 8 = 256 pairs, so a 257th device must repeat one and is refused.
      for (size_t J = 0; J < Devices.size(); J++) {
        if (Devices[J].Dev == F.Dev && Devices[J].Fn == F.Fn) {
          Fail(Element(Path, I), "dev " + std::to_string(F.Dev) + ", fn " + std::to_string(F.Fn) +
                                     " is already listed at " + Element(Path, J));
        }
      }
      Devices.push_back(std::move(F));
    }
    return Devices;
  }

  // The position, id and class are required; the other fields keep their defaults. The class has
  // to be read before bus_reserve and behind, because both are allowed only when it is that of a
  // bridge.
  PciFunction ReadDevice(const Json &Value, const std::string &Path, const Nesting &At) const {
    ExpectObject(Value, Path, {"dev", "fn", "id", "class", "bus", "regs", "behind", "bus_reserve"});
    PciFunction F;
    // PCI gives a device number five bits and a function number three, hence the limits 31 and 7.
    F.Dev = ReadUnsigned<uint8_t>(Require(Value, Path, "dev"), Member(Path, "dev"), 31);
    F.Fn = ReadUnsigned<uint8_t>(Require(Value, Path, "fn"), Member(Path, "fn"), 7);
    F.Id = ReadUnsigned<uint32_t>(Require(Value, Path, "id"), Member(Path, "id"));
    F.Class = ReadClass(Require(Value, Path, "class"), Member(Path, "class"));
    if (const Json *V = Find(Value, "bus")) F.Bus = ReadBusNumbers(*V, Member(Path, "bus"));
    if (const Json *V = Find(Value, "regs")) F.Regs = ReadRegs(*V, Member(Path, "regs"));
    if (const Json *V = Find(Value, "bus_reserve")) {
      F.BusReserve = ReadUnsigned<uint8_t>(*V, Member(Path, "bus_reserve"));
      // The presence of the field is what counts: a bus_reserve of 0 on a device that is no bridge
      // is refused too.
      if (!IsBridgeForRouting(F.Class)) Fail(Member(Path, "bus_reserve"), "only a bridge keeps buses for hot-plug");
    }
    if (const Json *V = Find(Value, "behind")) {
      std::string BehindPath = Member(Path, "behind");
      // An empty list is refused here as well when the device is not a bridge.
      if (!IsBridgeForRouting(F.Class)) {
        Fail(BehindPath,
             "only a bridge (class 0x0604xxxx) has devices behind it; class is " + Hex(F.Class, 8));
      }
      // A device on the root bus starts the chain with its own path, and deeper bridges hand that
      // path on unchanged. A root-bus bridge gives its list depth 1, and the 255th bridge in a
      // chain gives depth 255, which still passes; the next one would give 256 and is refused.
      Nesting Behind{At.Depth == 0 ? Path : At.RootDevice, At.Depth + 1};
      if (Behind.Depth > kMaxBridgeDepth) {
        // Reported at the root-bus device, since the path of the offending bridge itself would be
        // hundreds of steps long.
        Fail(Behind.RootDevice, "bridges nest more than " + std::to_string(kMaxBridgeDepth) +
                                    " deep behind this device; a PCI tree cannot nest deeper than the bus "
                                    "numbers allow (256 buses)");
      }
      F.Behind = ReadDeviceList(*V, BehindPath, Behind);
    }
    return F;
  }

  // The class register is base class, sub-class, programming interface and
  // revision, from bit 31 down. A value whose two upper bytes are zero while
  // its programming interface is not is the class code written without its
  // lower bytes ("0x0604" for a bridge): no class 0x00/0x00 device has a
  // programming interface, and taking it as 0x00000604 would make a bridge
  // a plain device without a word.
  uint32_t ReadClass(const Json &Value, const std::string &Path) const {
    uint32_t Class = ReadUnsigned<uint32_t>(Value, Path);
    // "0x0604" reads as 0x00000604: the upper half is 0 and the programming interface is 0x06, so
    // it is refused. 0x06040000 passes by its upper half, and 0x00000004, a revision alone, passes
    // because its programming interface is 0.
    if ((Class >> 16) == 0 && ((Class >> 8) & 0xFF) != 0) {
      Fail(Path, Shown(Value) + " reads as " + Hex(Class, 8) +
                     ": base class 0x00, sub-class 0x00 and programming interface " + Hex((Class >> 8) & 0xFF, 2) +
                     "; the class is 32 bits (base class, sub-class, programming interface, revision), "
                     "such as \"0x06040000\" for a PCI-to-PCI bridge");
    }
    return Class;
  }

  std::array<uint8_t, 3> ReadBusNumbers(const Json &Value, const std::string &Path) const {
    if (!Value.is_array() || Value.size() != 3) {
      // A list of the wrong length is described by that length, since saying only that a list was
      // found would not tell the reader what is wrong.
      std::string Found = Value.is_array() ? "a list of " + std::to_string(Value.size()) : Describe(Value);
      Fail(Path, "expected a list of 3 bytes [primary, secondary, subordinate], found " + Found);
    }
    // The bytes stay in list order and stand for registers 0x18, 0x19 and 0x1A in turn.
    std::array<uint8_t, 3> Bus{};
    for (size_t I = 0; I < 3; I++) Bus[I] = ReadUnsigned<uint8_t>(Value[I], Element(Path, I));
    return Bus;
  }

  // Registers 0x00-0x03, 0x08-0x0B and 0x18-0x1A come from id, class and
  // bus; naming them again here would leave two answers for one byte.
  std::map<uint16_t, uint8_t> ReadRegs(const Json &Value, const std::string &Path) const {
    std::map<uint16_t, uint8_t> Regs;
    // 0xFFF is the last byte of the 4 KiB configuration space a PCI Express function has.
    ForEachNumberedKey(Value, Path, 0xFFF,
                       [&](uint64_t Register, const Json &Byte, const std::string &ItemPath) {
                         // Register 0x0A, for example, belongs to "class" and is refused, while
                         // 0x04 and 0x1B have no owner and are stored.
                         const char *Owner = Register <= 0x03                         ? "id"
                                             : (Register >= 0x08 && Register <= 0x0B) ? "class"
                                             : (Register >= 0x18 && Register <= 0x1A) ? "bus"
                                                                                      : nullptr;
                         if (Owner != nullptr)
                           Fail(ItemPath, "register " + Hex(Register, 2) + " is set by \"" + Owner + "\"");
                         Regs[static_cast<uint16_t>(Register)] = ReadUnsigned<uint8_t>(Byte, ItemPath);
                       });
    return Regs;
  }

  uint32_t ReadAslName(const Json &Value) const {
    const char *Path = "root_port_asl_name";
    std::string Name = ReadString(Value, Path);
    // The length gets its own message ahead of the character test, although IsAcpiNameSeg would
    // refuse the name as well.
    if (Name.size() != 4) Fail(Path, Shown(Value) + " is not 4 characters");
    if (!IsAcpiNameSeg(Name))
      Fail(Path, Shown(Value) + " is not an ACPI name (A-Z or _ first, then A-Z, 0-9 or _)");
    return Signature32(Name[0], Name[1], Name[2], Name[3]);
  }

  void ReadEventPins(const Json &Value, Board &B) const {
    ForEachNumberedKey(Value, "event_pin_to_gpe", 255,
                       [&](uint64_t Pin, const Json &Gpe, const std::string &Path) {
                         // Only the pins listed get an entry; the map is a set of exceptions, so
                         // leaving a pin out is not the same as mapping it to 0.
                         B.EventPinToGpe[static_cast<uint8_t>(Pin)] = ReadUnsigned<uint8_t>(Gpe, Path);
                       });
  }

  // A PCD value is a 4-character name or a JSON integer; a string is always
  // a name here, so a hex string would be misread and is refused.
  void ReadPcd(const Json &Value, Board &B) const {
    ForEachNumberedKey(Value, "pcd", 0xFFFFFFFF, [&](uint64_t Token, const Json &V, const std::string &Path) {
      uint32_t Word = 0;
      if (V.is_string()) {
        std::string Text = V.get<std::string>();
        // The name test comes first. "GPP0" is stored as its four characters packed into a word;
        // "0x1234" has six characters and gets the message about hex strings; "GPP01" gets the
        // general one.
        if (Text.size() == 4 && textrules::IsPrintableFourChars(Signature32(Text[0], Text[1], Text[2], Text[3]))) {
          Word = Signature32(Text[0], Text[1], Text[2], Text[3]);
        } else if (Text.size() > 2 && Text[0] == '0' && (Text[1] == 'x' || Text[1] == 'X')) {
          Fail(Path, Shown(V) + ": a PCD value is a JSON integer or a 4-character name, not a hex string");
        } else {
          Fail(Path, Shown(V) + " is not a name of 4 characters (or give a JSON integer)");
        }
      } else if (V.is_number()) {
        Word = ReadUnsigned<uint32_t>(V, Path);
      } else {
        Fail(Path, "expected a 4-character name or an integer, found " + Describe(V));
      }
      B.Pcd[static_cast<uint32_t>(Token)] = Word;
    });
  }

  // Token numbers the platform's PCD database lacks; a token cannot both
  // hold a value and be absent.
  void ReadPcdAbsent(const Json &Value, Board &B) const {
    // Relies on B.Pcd being filled already: the conflict between a value and an absence is looked
    // for only here, not in ReadPcd.
    ExpectArray(Value, "pcd_absent");
    for (size_t I = 0; I < Value.size(); I++) {
      std::string Path = Element("pcd_absent", I);
      uint32_t Token = ReadUnsigned<uint32_t>(Value[I], Path);
      if (Token == 0) {
        Fail(Path, "0 is no token number (tokens start at 1)");
      }
      // insert reports false when the set already holds the token, so one call both stores it and
      // finds a repeat.
      if (!B.PcdAbsent.insert(Token).second) {
        Fail(Path, "token " + std::to_string(Token) + " is listed twice");
      }
      if (B.Pcd.count(Token) != 0) {
        Fail(Path, "token " + std::to_string(Token) + " has a value in pcd and cannot be absent too");
      }
    }
  }

  // A protocol that is not named stays installed, so a board lists only those it wants to take
  // away.
  void ReadProtocols(const Json &Value, Board &B) const {
    ExpectObject(Value, "protocols", {"table", "pcd", "pi_pcd", "debug_print"});
    if (const Json *V = Find(Value, "table")) B.Installed.Table = ReadBool(*V, "protocols.table");
    if (const Json *V = Find(Value, "pcd")) B.Installed.Pcd = ReadBool(*V, "protocols.pcd");
    if (const Json *V = Find(Value, "pi_pcd")) B.Installed.PiPcd = ReadBool(*V, "protocols.pi_pcd");
    if (const Json *V = Find(Value, "debug_print"))
      B.Installed.DebugPrint = ReadBool(*V, "protocols.debug_print");
  }

  void ReadFaults(const Json &Value, Board &B) const {
    ExpectArray(Value, "faults");
    for (size_t I = 0; I < Value.size(); I++) {
      B.Faults.push_back(ReadFault(Value[I], Element("faults", I)));
    }
  }

  // The call is read first because it decides the rest: a LocateProtocol fault must name a GUID
  // and an error status, and the other two calls must not name a GUID.
  Fault ReadFault(const Json &Value, const std::string &Path) const {
    ExpectObject(Value, Path, {"call", "nth", "status", "guid"});
    Fault F;
    std::string CallPath = Member(Path, "call");
    std::string Call = ReadString(Require(Value, Path, "call"), CallPath);
    if (Call == "LocateProtocol") {
      F.Call = FaultCall::LocateProtocol;
    } else if (Call == "CreateEventEx") {
      F.Call = FaultCall::CreateEventEx;
    } else if (Call == "AddSsdtTable") {
      F.Call = FaultCall::AddSsdtTable;
    } else {
      Fail(CallPath,
           "\"" + Excerpt(Call) + "\" is not a call that can fail (LocateProtocol, CreateEventEx or AddSsdtTable)");
    }
    std::string GuidPath = Member(Path, "guid");
    if (F.Call == FaultCall::LocateProtocol) {
      std::string Text = ReadString(Require(Value, Path, "guid"), GuidPath);
      // Has no value until ParseGuidText fills it; the refusal below keeps an unfilled one out of
      // the fault.
      EFI_GUID Guid;
      if (!textrules::ParseGuidText(Text, &Guid)) {
        Fail(GuidPath,
             "\"" + Excerpt(Text) + "\" is not a GUID in registry form (XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX)");
      }
      F.Guid = Guid;
    } else if (Find(Value, "guid") != nullptr) {
      // Refused rather than ignored, so that a board cannot seem to narrow a fault to one protocol
      // where the GUID would have no effect.
      Fail(GuidPath, "only a LocateProtocol fault names a GUID");
    }
    if (const Json *V = Find(Value, "nth")) {
      // When left out, the fault hits the first call. 0 is refused because the count starts at 1,
      // and the upper limit is that of unsigned, so the cast loses nothing.
      F.Nth =
          static_cast<unsigned>(ReadNumber(*V, Member(Path, "nth"), std::numeric_limits<unsigned>::max(), 1));
    }
    std::string StatusPath = Member(Path, "status");
    std::string Name = ReadString(Require(Value, Path, "status"), StatusPath);
    if (!textrules::ParseStatusName(Name, &F.Status)) Fail(StatusPath, NotAStatusName(Name));
    // A lookup that answers without an error hands back an interface; one
    // that writes none would send the caller through a null pointer.
    if (F.Call == FaultCall::LocateProtocol && !EFI_ERROR(F.Status)) {
      Fail(StatusPath, "\"" + Excerpt(Name) + "\" is not an error status; a LocateProtocol fault must fail the lookup");
    }
    return F;
  }

  // The names %r prints, the nearest first when there is one.
  static std::string NotAStatusName(const std::string &Name) {
    std::vector<std::string> Names = textrules::StatusNames();
    // Known and Closest are views into the strings of Names, so Names must live, unchanged, until
    // the text is finished.
    std::vector<std::string_view> Known(Names.begin(), Names.end());
    std::string_view Closest = json::ClosestName(Name, Known);
    std::string Text = "\"" + Excerpt(Name) + "\" is not a status name";
    if (!Closest.empty()) Text += " (did you mean \"" + std::string(Closest) + "\"?)";
    Text += "; the names, as %r prints them:";
    for (size_t I = 0; I < Names.size(); I++) Text += (I == 0 ? " \"" : ", \"") + Names[I] + "\"";
    return Text;
  }

  // The bytes are stored as given, without conversion to BCD: December is 0x12, which is 18 as a
  // plain number, while a plain 12 would be stored as 0x0C.
  void ReadRtc(const Json &Value, Board &B) const {
    ExpectObject(Value, "rtc", {"month", "day", "hour", "minute"});
    if (const Json *V = Find(Value, "month")) B.Rtc.Month = ReadUnsigned<uint8_t>(*V, "rtc.month");
    if (const Json *V = Find(Value, "day")) B.Rtc.Day = ReadUnsigned<uint8_t>(*V, "rtc.day");
    if (const Json *V = Find(Value, "hour")) B.Rtc.Hour = ReadUnsigned<uint8_t>(*V, "rtc.hour");
    if (const Json *V = Find(Value, "minute")) B.Rtc.Minute = ReadUnsigned<uint8_t>(*V, "rtc.minute");
  }

  void ReadCmos(const Json &Value, Board &B) const {
    // The key limit of 255 is also what keeps the index below inside the 256 bytes of Cmos.
    // Registers not listed stay 0.
    ForEachNumberedKey(Value, "cmos", 255, [&](uint64_t Register, const Json &Byte, const std::string &Path) {
      B.Cmos[Register] = ReadUnsigned<uint8_t>(Byte, Path);
    });
  }

  // A register that does not keep what is written reads its own byte from
  // the start, so a starting byte for it in cmos would never be read.
  void ReadCmosUnkept(const Json &Value, const Json *Cmos, Board &B) const {
    // The whole map is filled before cmos is looked at, so the check below does not depend on the
    // order of either object.
    ForEachNumberedKey(Value, "cmos_unkept", 255, [&](uint64_t Register, const Json &Byte, const std::string &Path) {
      B.CmosUnkept[static_cast<uint8_t>(Register)] = ReadUnsigned<uint8_t>(Byte, Path);
    });
    if (Cmos == nullptr) return;
    // A second pass over cmos for its register numbers alone; the bytes were already checked and
    // stored by ReadCmos.
    ForEachNumberedKey(*Cmos, "cmos", 255, [&](uint64_t Register, const Json &, const std::string &Path) {
      if (B.CmosUnkept.count(static_cast<uint8_t>(Register)) != 0) {
        Fail(Path, "register " + Hex(Register, 2) +
                       " is in cmos_unkept: it reads its own byte there from the start, so a starting byte for "
                       "it is never read");
      }
    });
  }

  void ReadHookMessages(const Json &Value, Board &B) const {
    ExpectArray(Value, "hook_messages");
    for (size_t I = 0; I < Value.size(); I++) {
      B.HookMessages.push_back(ReadString(Value[I], Element("hook_messages", I)));
    }
  }

  // The signalled groups may repeat; the bus driver numbers the buses once
  // a boot, so a second enumerate_buses is refused rather than run again.
  void ReadEvents(const Json &Value, Board &B) const {
    ExpectArray(Value, "events");
    // A given list replaces the two default events instead of adding to them, so an empty list
    // means that nothing happens after the entry point.
    B.Events.clear();
    // Index of the first enumerate_buses, kept for the message: with it at places 0 and 2, the
    // entry at 2 is refused and the one at 0 is named.
    std::optional<size_t> Enumerated;
    for (size_t I = 0; I < Value.size(); I++) {
      std::string Path = Element("events", I);
      std::string Name = ReadString(Value[I], Path);
      if (Name == "ready_to_boot") {
        B.Events.push_back(BoardEvent::ReadyToBoot);
      } else if (Name == "exit_boot_services") {
        B.Events.push_back(BoardEvent::ExitBootServices);
      } else if (Name == "enumerate_buses") {
        if (Enumerated) {
          Fail(Path, "enumerate_buses is already given at " + Element("events", *Enumerated) +
                         "; the PCI bus driver numbers the buses once a boot");
        }
        Enumerated = I;
        B.Events.push_back(BoardEvent::EnumerateBuses);
      } else {
        Fail(Path, "\"" + Excerpt(Name) +
                       "\" is not an event (ready_to_boot, exit_boot_services or enumerate_buses)");
      }
    }
  }

  void ReadEnumerateBeforeEntry(const Json &Value, Board &B) const {
    const char *Path = "enumerate_buses_before_entry";
    B.EnumerateBusesBeforeEntry = ReadBool(Value, Path);
    // ReadEvents adds exactly one event for each list element, so the place found in B.Events is
    // also the element's place in the JSON and can be used in the message. Events must have been
    // read by now.
    auto Listed = std::find(B.Events.begin(), B.Events.end(), BoardEvent::EnumerateBuses);
    if (B.EnumerateBusesBeforeEntry && Listed != B.Events.end()) {
      Fail(Path, "the buses are numbered before the entry point, and events lists enumerate_buses at " +
                     Element("events", static_cast<size_t>(Listed - B.Events.begin())) +
                     " too; the PCI bus driver numbers the buses once a boot");
    }
  }

  void ReadSsdts(const Json &Value, Board &B) const {
    // These names have to match what SsdtKindName gives for the kinds in kSsdtKinds: one listed
    // only here would be accepted and then not looked up, and a kind missing here would be
    // refused.
    ExpectObject(Value, "ssdt", {"thunderbolt", "qevent", "rtd3"});
    for (SsdtKind Kind : kSsdtKinds) {
      if (const Json *V = Find(Value, SsdtKindName(Kind))) {
        std::string Path = Member("ssdt", SsdtKindName(Kind));
        // null: the firmware's volume has no such file (AddSsdtTable answers Not Found).
        B.Ssdt[Kind] = V->is_null() ? SsdtFile{"none in the firmware", {}, true}
                                    : LoadSsdtFile(ReadString(*V, Path), Path);
      }
    }
  }

  // The file must be a whole SSDT whose AML the name walker accepts, so
  // that a bad file is refused here rather than mid-boot.
  SsdtFile LoadSsdtFile(const std::string &Given, const std::string &Path) const {
    // Joined to BaseDir_, an empty path would name the directory itself, so it is caught before
    // that.
    if (Given.empty()) Fail(Path, "an empty path");
    std::filesystem::path File(Given);
    // A relative path is taken from BaseDir_, not from the working directory, so a board file and
    // its SSDTs can be moved together.
    if (File.is_relative()) File = std::filesystem::path(BaseDir_) / File;
    std::string Quoted = "\"" + Excerpt(Given, 200) + "\"";
    SsdtFile Ssdt;
    std::string Reason;
    // Only Ok goes on past the switch. The two other cases need no break because Fail does not
    // return.
    switch (json::ReadFileBytes(File.string(), kMaxSsdtBytes, &Ssdt.Aml, &Reason)) {
      case json::FileRead::Ok:
        break;
      case json::FileRead::Failed:
        Fail(Path, "cannot read " + Quoted + ": " + Reason);
      case json::FileRead::TooLarge:
        Fail(Path, Quoted + " has more than " + std::to_string(kMaxSsdtBytes) +
                       " bytes, more than an SSDT may have here (a table's header gives its length)");
    }
    const std::vector<uint8_t> &Aml = Ssdt.Aml;
    // Has to come first: the signature and length checks below read bytes 0 to 7 directly.
    if (Aml.size() < ACPI_TABLE_HEADER_SIZE) {
      Fail(Path, Quoted + " is not an ACPI table: " + std::to_string(Aml.size()) +
                     " bytes, shorter than the 36-byte header");
    }
    if (std::memcmp(Aml.data(), "SSDT", 4) != 0) {
      Fail(Path, Quoted + " is not an SSDT: its signature is " + SignatureInMessage(Aml.data()));
    }
    // The length is stored low byte first at offset 4, so the bytes 24 01 00 00 give 0x124, or
    // 292. Each byte is widened before the shift, since as a plain int one of 0x80 or more would
    // overflow when moved up by 24 bits.
    uint32_t Length = static_cast<uint32_t>(Aml[4]) | static_cast<uint32_t>(Aml[5]) << 8 |
                      static_cast<uint32_t>(Aml[6]) << 16 | static_cast<uint32_t>(Aml[7]) << 24;
    // Both directions are refused: a file cut short and one with bytes after the end of its table.
    if (Length != Aml.size()) {
      Fail(Path, Quoted + ": its header gives length " + std::to_string(Length) + " but the file has " +
                     std::to_string(Aml.size()) + " bytes");
    }
    // The walk is made for its status alone, so no callback and no context are passed.
    EFI_STATUS Status = AmlWalkNames(Aml.data(), Aml.size(), nullptr, nullptr);
    if (Status != EFI_SUCCESS) Fail(Path, Quoted + ": its AML is not sound (" + textrules::StatusText(Status) + ")");
    // Set once the checks have passed, and to the path actually opened, with BaseDir_ joined in
    // where it was used.
    Ssdt.Source = File.string();
    return Ssdt;
  }

  // May be empty; joining a relative path to an empty one leaves it as it is, so it is then looked
  // up from the working directory.
  std::string BaseDir_;
};

}  // namespace

// Adds only the kinds without an entry. Files loaded from the board and kinds marked Absent are
// left alone, and a second call changes nothing.
void FillBuiltinSsdts(Board &Target) {
  for (SsdtKind Kind : kSsdtKinds) {
    if (Target.Ssdt.count(Kind) == 0) {
      Target.Ssdt[Kind] = SsdtFile{"built-in", BuiltinSsdtAml(Kind)};
    }
  }
}

// A plain Board has an empty Ssdt map; this fills in the three kinds that a Board is expected to
// hold, as the reader does at the end of Read.
Board DefaultBoardWithBuiltinTables() {
  Board B;
  FillBuiltinSsdts(B);
  return B;
}

// Nothing here opens FileName, as the text is already in JsonText; BaseDir is where relative SSDT
// paths start. Parsing and reading share one try block, so a syntax error and a field out of range
// both reach the caller as BoardError, with the message kept.
Board ParseBoard(const std::string &JsonText, const std::string &FileName, const std::string &BaseDir) {
  try {
    return BoardReader(FileName, BaseDir).Read(json::ParseStrict(JsonText, FileName));
  } catch (const json::JsonInputError &Error) {
    throw BoardError(Error.what());
  }
}

// A file that cannot be read, or is too large, is reported as a BoardError just like bad contents,
// so callers have one type to catch.
Board LoadBoardFile(const std::string &Path) {
  std::vector<uint8_t> Bytes;
  std::string Reason;
  switch (json::ReadFileBytes(Path, kMaxBoardFileBytes, &Bytes, &Reason)) {
    case json::FileRead::Ok:
      break;
    case json::FileRead::Failed:
      throw BoardError(Path + ": cannot read: " + Reason);
    case json::FileRead::TooLarge:
      throw BoardError(Path + ": has more than " + std::to_string(kMaxBoardFileBytes) +
                       " bytes, more than a board file may have");
  }
  std::string Text(Bytes.begin(), Bytes.end());
  std::vector<uint8_t>().swap(Bytes);  // one copy of a large file at a time
  // For a bare file name parent_path is empty, and relative SSDT paths then start from the working
  // directory, which is where the board file was found too.
  return ParseBoard(Text, Path, std::filesystem::path(Path).parent_path().string());
}

}  // namespace sim
