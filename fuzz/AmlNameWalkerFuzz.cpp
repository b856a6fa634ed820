// The AML name walker on arbitrary bytes: every name it offers lies inside
// the table after the header, is a valid name segment, and the offers rise;
// a table the walk calls unsound has no names offered at all.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "KelVrtPkg/Library/KelVrtAmlLib/AmlNameWalker.h"

namespace {

bool IsLeadChar(uint8_t C) { return (C >= 'A' && C <= 'Z') || C == '_'; }
bool IsNameChar(uint8_t C) { return IsLeadChar(C) || (C >= '0' && C <= '9'); }

void Collect(VOID *Context, UINTN Offset) { static_cast<std::vector<UINTN> *>(Context)->push_back(Offset); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  // A copy of exactly Size bytes, so that ASan sees any read past the end.
  std::vector<uint8_t> Table(Data, Data + Size);
  std::vector<UINTN> Offsets;
  EFI_STATUS Status = AmlWalkNames(Table.data(), Table.size(), Collect, &Offsets);
  if (Status != EFI_SUCCESS) {
    fuzzcheck::Check(Offsets.empty(), "names offered from a table the walk calls unsound");
    return 0;
  }
  for (size_t I = 0; I < Offsets.size(); I++) {
    UINTN At = Offsets[I];
    fuzzcheck::Check(At >= ACPI_TABLE_HEADER_SIZE && At + 4 <= Size,
                     "a name at " + std::to_string(At) + " outside the table's body");
    fuzzcheck::Check(IsLeadChar(Table[At]) && IsNameChar(Table[At + 1]) && IsNameChar(Table[At + 2]) &&
                         IsNameChar(Table[At + 3]),
                     "the name at " + std::to_string(At) + " is not a valid name segment");
    fuzzcheck::Check(I == 0 || Offsets[I - 1] + 4 <= At, "names not in rising order (or overlapping) at " + std::to_string(At));
  }
  // Checking alone answers the same.
  fuzzcheck::Check(AmlWalkNames(Table.data(), Table.size(), nullptr, nullptr) == Status,
                   "the walk without a visitor answers differently");
  return 0;
}
