// The QEMU q35 board description reader on arbitrary text: a board it
// accepts keeps every field in its range and its ACPI name valid; a refusal
// names a line of the text and a key inside it (or, for a missing key, a
// key of the table); the same text always gives the same answer. The QEMU
// boots' test switches, read by the same reader with their own keys, keep
// their ranges too.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "KelVrtPkg/Platform/QemuQ35/TableServiceDxe/BoardDescription.h"
#include "e2e/guest/TestSwitches.h"

namespace {

bool IsNameChar(uint8_t C, bool Lead) { return (C >= 'A' && C <= 'Z') || C == '_' || (!Lead && C >= '0' && C <= '9'); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  // A copy of exactly Size bytes, so that ASan sees any read past the end.
  std::vector<char> Text(Data, Data + Size);
  QEMU_BOARD Board, Again;
  std::memset(&Board, 0, sizeof(Board));
  std::memset(&Again, 0, sizeof(Again));
  BOARD_ERROR Error, ErrorAgain;
  QEMU_TEST_SWITCHES Switches;
  if (ParseTestSwitches(Text.data(), Size, &Switches, &Error)) {
    fuzzcheck::Check(Switches.StopAtExitPortWrite <= 1, "an accepted port-write switch other than 0 or 1");
  } else {
    fuzzcheck::Check(Error.Fault != BoardFaultNone && (Error.Key == nullptr ||
                                                        (Error.Key >= Text.data() && Error.Key <= Text.data() + Size)),
                     "a refused switch file without a fault, or with its key outside the text");
  }
  bool Ok = ParseBoardDescription(Text.data(), Size, &Board, &Error);
  bool OkAgain = ParseBoardDescription(Text.data(), Size, &Again, &ErrorAgain);
  fuzzcheck::Check(Ok == OkAgain && std::memcmp(&Board, &Again, sizeof(Board)) == 0 &&
                       std::memcmp(&Error, &ErrorAgain, sizeof(Error)) == 0,
                   "the same text read twice gives different answers");
  if (Ok) {
    fuzzcheck::Check(Error.Fault == BoardFaultNone, "an accepted board with a fault");
    for (int I = 0; I < 4; I++) {
      fuzzcheck::Check(IsNameChar(static_cast<uint8_t>(Board.RootPortAslName >> (8 * I)), I == 0),
                       "an accepted root port name that is not an ACPI name");
    }
    fuzzcheck::Check(Board.RootPortDevice <= 31 && Board.RootPortFunction <= 7, "device or function out of range");
    fuzzcheck::Check(Board.ThunderboltSsdt <= 1 && Board.QEventSsdt <= 1 && Board.Rtd3Ssdt <= 1,
                     "an SSDT key other than 0 or 1");
    return 0;
  }
  size_t Lines = 1;
  for (char C : Text) Lines += C == '\n';
  fuzzcheck::Check(Error.Fault != BoardFaultNone && Error.Line <= Lines, "a refusal without a fault or past the text");
  bool InText = Error.Key >= Text.data() && Error.Key + Error.KeyLength <= Text.data() + Size;
  fuzzcheck::Check(Error.Key == nullptr || InText || Error.Fault == BoardFaultMissingKey,
                   "a refusal whose key lies outside the text");
  fuzzcheck::Check(std::string(BoardFaultText(Error.Fault)) != "?", "a fault without its text");
  return 0;
}
