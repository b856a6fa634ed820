// The QEMU q35 board description reader on arbitrary text: a board it
// accepts has its ACPI name valid, its tables signed and its "$A07" entries
// within the table and ended; a refusal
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
    fuzzcheck::Check(std::memcmp(Board.Thunderbolt.Header, "$AD0", 4) == 0 &&
                         std::memcmp(Board.MultiBridge.Header, "$A07", 4) == 0 &&
                         std::memcmp(Board.Aux.Header, "$AD1", 4) == 0,
                     "a table without its signature");
    fuzzcheck::Check(Board.MultiBridgeCount <= MULTI_BRIDGE_MAX_ENTRIES &&
                         (Board.HasMultiBridge || Board.MultiBridgeCount == 0) &&
                         (Board.MultiBridgeCount == MULTI_BRIDGE_MAX_ENTRIES ||
                          Board.MultiBridge.Entry[Board.MultiBridgeCount].EntryTag == MULTI_BRIDGE_END_TAG),
                     "multi-bridge entries past the table, or without their end mark");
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
