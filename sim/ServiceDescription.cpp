// The board description's text: one line a field, numbers in hex.
#include "sim/ServiceDescription.h"

#include <cstdio>

#include "sim/PlatformTableLayout.h"
#include "sim/TextRules.h"

namespace sim {
namespace {

// Turns a board into lines of the form path=value, headed by comment lines. ServiceDescriptionText
// builds the platform tables first, then AddFields walks a table's field list, loads each value
// and puts a prefix such as "aux." before the field's board name. The lines are appended to one
// string in a fixed order of sections.
std::string HexValue(uint32_t Value) {
  char Text[16];
  std::snprintf(Text, sizeof Text, "0x%X", Value);
  return Text;
}

// A comment line carries text of the board file: printable ASCII only.
std::string CommentText(const std::string &Text) {
  std::string Out;
  // Unsigned, because a byte such as 0xE9 held in a signed char would be negative and print as
  // FFFFFFE9 instead of E9.
  for (unsigned char C : Text) {
    // A newline becomes \x0A and so cannot end the comment line early. The backslash is escaped
    // too, as \x5C, so text that already contains "\x0A" stays distinct from a real newline.
    if (C >= 0x20 && C <= 0x7E && C != '\\') {
      Out += static_cast<char>(C);
    } else {
      char Escaped[8];
      std::snprintf(Escaped, sizeof Escaped, "\\x%02X", C);
      Out += Escaped;
    }
  }
  return Out;
}

void AddLine(std::string &Out, const std::string &Path, const std::string &Value) { Out += Path + "=" + Value + "\n"; }

void AddFields(std::string &Out, const std::string &Prefix, const std::vector<TableField> &Fields,
               const void *Table) {
  for (const TableField &Field : Fields) AddLine(Out, Prefix + Field.BoardName, HexValue(LoadTableField(Table, Field)));
}

}  // namespace

std::string ServiceDescriptionText(const Board &B, const std::string &Source) {
  std::string Out = "# board description for the QEMU reference table service, from " + CommentText(Source) + "\n";
  if (!B.Name.empty()) Out += "# name: " + CommentText(B.Name) + "\n";
  PlatformTables Tables = BuildPlatformTables(B);
  AddFields(Out, "platform.", kMainTableFields, &Tables.Main);
  if (Tables.Thunderbolt) {
    AddFields(Out, "thunderbolt.", kThunderboltTableFields, &*Tables.Thunderbolt);
  } else {
    AddLine(Out, "thunderbolt", "null");
  }
  // A missing list and an empty one are kept apart, as null and [].
  if (!B.MultiBridge) {
    AddLine(Out, "multi_bridge", "null");
  } else if (B.MultiBridge->empty()) {
    AddLine(Out, "multi_bridge", "[]");
  } else {
    // The board's list sets the count, while the values come from the built table.
    for (size_t I = 0; I < B.MultiBridge->size(); I++) {
      AddFields(Out, "multi_bridge." + std::to_string(I) + ".", kMultiBridgeEntryFields,
                &Tables.MultiBridge->Entry[I]);
    }
  }
  if (Tables.Aux) {
    AddFields(Out, "aux.", kAuxTableFields, &*Tables.Aux);
  } else {
    AddLine(Out, "aux", "null");
  }
  AddLine(Out, "root_port_asl_name", textrules::FourCharText(B.RootPortAslName));
  // Both numbers are written in hex: pin 10 mapped to 17 gives event_pin_to_gpe.0xA=0x11.
  for (const auto &[Pin, Gpe] : B.EventPinToGpe) AddLine(Out, "event_pin_to_gpe." + HexValue(Pin), HexValue(Gpe));
  return Out;
}

}  // namespace sim
