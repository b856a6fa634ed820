// Checking a finished run against the rules every boot keeps.
#include "sim/RunChecks.h"

#include <cstddef>
#include <set>

#include "KelVrtPlatformTables.h"
#include "sim/Platform.h"

namespace sim {

namespace {

// Compares a finished run with its board and gathers a message for each violation found.
// RunInvariantViolations lists the bus-register places the run recorded, then CheckHandlers walks
// the trace, and CheckTables builds a second Platform from the same board to compare its tables,
// as raw bytes, with those saved in the result. All append to one vector, so a failed check does
// not hide the later ones.
template <typename T>
std::vector<uint8_t> TableBytes(const T *Table) {
  if (Table == nullptr) return {};
  const uint8_t *Bytes = reinterpret_cast<const uint8_t *>(Table);
  return std::vector<uint8_t>(Bytes, Bytes + sizeof(T));
}

bool DriverWrites(size_t Offset) {
  // The end is excluded: a two-byte field at offset 8 covers 8 and 9, but not 10.
  auto Within = [&](size_t Start, size_t Size) { return Offset >= Start && Offset < Start + Size; };
  return Within(offsetof(THUNDERBOLT_TABLE, RootPortBus), sizeof(UINT16)) ||
         Within(offsetof(THUNDERBOLT_TABLE, RootPortDevice), 1) ||
         Within(offsetof(THUNDERBOLT_TABLE, RootPortFunction), 1);
}

void CheckTables(const Board &B, const RunResult &R, std::vector<std::string> &Out) {
  // The tables as the service builds them, before any driver code runs.
  Platform Fresh(B);
  std::vector<uint8_t> Thunderbolt = TableBytes(Fresh.Service().ThunderboltTable());
  // A null table gives no bytes, so a table present on one side only shows up as a size
  // difference. Equal sizes also let the loop below index both vectors.
  if (Thunderbolt.size() != R.ThunderboltBytes.size()) {
    Out.push_back("the \"$AD0\" table appeared or vanished");
  } else {
    for (size_t I = 0; I < Thunderbolt.size(); I++) {
      if (Thunderbolt[I] != R.ThunderboltBytes[I] && !DriverWrites(I)) {
        Out.push_back("the \"$AD0\" table changed at offset " + std::to_string(I) + ", a field the driver never writes");
        // One message is enough: only the first offset that differs outside the driver's fields is
        // reported.
        break;
      }
    }
  }
  if (TableBytes(Fresh.Service().MultiBridgeTable()) != R.MultiBridgeBytes) Out.push_back("the \"$A07\" table changed");
  if (TableBytes(Fresh.Service().AuxTable()) != R.AuxBytes) Out.push_back("the \"$AD1\" table changed");
}

void CheckHandlers(const RunResult &R, std::vector<std::string> &Out) {
  std::set<uint64_t> Closed;
  for (const TraceEvent &E : R.TraceLog.Events()) {
    // The set grows as the walk goes, so a notify recorded before its event's close is accepted. A
    // close that failed does not count as closed.
    if (E.Op == TraceOp::CloseEvent && E.Status == EFI_SUCCESS) Closed.insert(E.Event);
    if (E.Op != TraceOp::Notify) continue;
    std::string Function = E.HasText ? E.Text : std::string("an unnamed notify function");
    if (EFI_ERROR(R.EntryStatus)) Out.push_back(Function + " ran after the entry point failed");
    if (Closed.count(E.Event)) Out.push_back(Function + " ran on a closed event");
  }
}

}  // namespace

std::vector<std::string> RunInvariantViolations(const Board &B, const RunResult &R) {
  std::vector<std::string> Out;
  for (const std::string &Where : R.BusChangedAtEntryReturn) {
    Out.push_back(Where + ": bus-number registers not back at their starting values when the entry point returned");
  }
  CheckHandlers(R, Out);
  CheckTables(B, R, Out);
  return Out;
}

}  // namespace sim
