// What the driver did not do and why, by its own rules.
#include "HeldBack.h"

#include <algorithm>
#include <cstring>

#include "AccountText.h"
#include "KelVrtPkg/Features/Thunderbolt/Dxe/KelVrtThunderboltRules.h"
#include "sim/SsdtKinds.h"
#include "sim/TextRules.h"

namespace tbsim {

namespace {

// The event types that name a method, "0, 2, 5 and 6".
std::string EventTypeList() {
  // Asks the driver's rule about all 256 values, so the list follows EventMethodForm by itself.
  // The counter is wider than UINT8 because an 8-bit one would wrap from 0xFF to 0 and the loop
  // would never end.
  std::vector<std::string> Types;
  for (unsigned Type = 0; Type <= 0xFF; Type++)
    if (EventMethodForm(static_cast<UINT8>(Type)) != EventMethodNone) Types.push_back(Format("%u", Type));
  // The last type is split off so that it gets " and " instead of a comma. This relies on the rule
  // naming at least one type, as back() on an empty vector is undefined.
  std::string Last = Types.back();
  Types.pop_back();
  return Join(Types, ", ") + " and " + Last;
}

// Looks at Kind alone, so a request that was refused still counts as requested. A request whose
// kind is unset matches nothing.
bool Requested(const std::vector<SsdtRequest> &Requests, sim::SsdtKind Kind) {
  return std::any_of(Requests.begin(), Requests.end(), [&](const SsdtRequest &Q) { return Q.Kind && *Q.Kind == Kind; });
}

// The fields the query-event SSDT lacks, each with the value it needs.
std::string QueryEventNeeds(const PLATFORM_MAIN_TABLE &Main, const THUNDERBOLT_TABLE &T) {
  // The result is a set of bits, one per unmet field, so both parts can appear, joined by " and ".
  // An empty string means that neither field is lacking, and SsdtsNotInstalled reads it that way.
  UINT8 Needs = QueryEventSsdtNeeds(&Main, &T);
  std::vector<std::string> Parts;
  if (Needs & QueryEventSsdtNeedsQEventSelect)
    Parts.push_back(Format("QEventSelect %u (the platform table has %u)", QEVENT_SELECT_QUERY_EVENTS, Main.QEventSelect));
  if (Needs & QueryEventSsdtNeedsEventType)
    Parts.push_back(Format("EventType %u (the Thunderbolt table has %u)", static_cast<unsigned>(EventMethodQuery),
                           T.EventType));
  return Join(Parts, " and ");
}

// Whole milliseconds print without decimals: 100000 gives "100 ms", while 1500 gives "1.500 ms".
std::string Milliseconds(uint64_t Microseconds) {
  return Microseconds % 1000 == 0 ? Format("%llu ms", static_cast<unsigned long long>(Microseconds / 1000))
                                  : Format("%.3f ms", Microseconds / 1000.0);
}

}  // namespace

// Copies no more than the smaller of the structure and the recorded bytes. A shorter table leaves
// the remaining fields zero, and a longer one is cut at the structure's end.
THUNDERBOLT_TABLE FinalThunderboltTable(const sim::RunResult &R) {
  THUNDERBOLT_TABLE Table{};
  std::memcpy(&Table, R.ThunderboltBytes.data(), std::min(sizeof Table, R.ThunderboltBytes.size()));
  return Table;
}

std::string EventTypeMeaning(UINT8 EventType) {
  switch (EventMethodForm(EventType)) {
    case EventMethodGpe:
      return "XL11 becomes _Lxx, xx the GPE that EventPin maps to";
    case EventMethodQuery:
      return Format("XQ51 and XQ52 become _Qxx for EventPin and EventPin + 1; the query event SSDT too, "
                    "with QEventSelect %u", QEVENT_SELECT_QUERY_EVENTS);
    case EventMethodQueryOnly:
      return "XQ51 and XQ52 become _Qxx for EventPin and EventPin + 1, without the query event SSDT";
    case EventMethodSecondForm:
      return "XL11 becomes SPxx, xx EventPin itself";
    case EventMethodNone:
      break;
  }
  // Reached only through EventMethodNone, or a form the switch does not list, since the other
  // cases return.
  return "names no event method (only " + EventTypeList() + " do): XL11, XQ51 and XQ52 keep their names";
}

std::string BusWindowText(const RunFacts &F) {
  const THUNDERBOLT_TABLE *T = F.Tables.ThunderboltTable();
  const MULTI_BRIDGE_TABLE *Bridges = F.Tables.MultiBridgeTable();
  // Whether the window is the chosen entry's: a change to that entry's base
  // moves it (the driver's rule decides, not a restatement of it here).
  bool FromEntry = false;
  // The index comes from a table, so it is checked against the array's size before it selects an
  // entry.
  if (T && Bridges && T->MultiBridgeIndex < MULTI_BRIDGE_MAX_ENTRIES) {
    // The test works on a copy, leaving the run's tables as they are. Flipping the lowest bit
    // always gives a different base, for example 0x20 becomes 0x21. If the rule then returns
    // another window base, the window came from this entry; if the base stays, it came from
    // elsewhere.
    MULTI_BRIDGE_TABLE Moved = *Bridges;
    Moved.Entry[T->MultiBridgeIndex].BusBase ^= 1;
    FromEntry = GetBusWindow(T, &Moved, F.BridgeCount).Base != F.Window.Base;
  }
  // FromEntry can be true only after the checks above, so T and Bridges are not null and the index
  // is in range where they are used here.
  std::string From =
      FromEntry ? Format("from root bridge %u (MultiBridgeIndex %u, buses 0x%02X-0x%02X)", T->MultiBridgeIndex,
                         T->MultiBridgeIndex, Bridges->Entry[T->MultiBridgeIndex].BusBase,
                         Bridges->Entry[T->MultiBridgeIndex].BusLimit)
                : std::string("the default, as no root-bridge entry is chosen");
  return Format("base bus 0x%02X, span 0x%02X: ", F.Window.Base, F.Window.Span) + From +
         Format("; the prediction numbers from bus 0x%02X, and the root port's subordinate bus is its secondary "
                "bus + 0x%02X",
                F.Window.Base, F.Window.Span);
}

std::vector<std::string> SsdtsNotInstalled(const sim::RunResult &R, const RunFacts &F,
                                           const std::vector<SsdtRequest> &Requests) {
  std::vector<std::string> Lines;
  // Without a Thunderbolt request the other kinds are not explained one by one; when there are no
  // requests at all, NoSsdtReason gives the single cause.
  if (!Requested(Requests, sim::SsdtKind::Thunderbolt)) return Lines;
  THUNDERBOLT_TABLE T = FinalThunderboltTable(R);
  const char *Disagree = ", though the tables meet the driver's rule: the trace and the tables disagree";
  // An SSDT can be missing although the tables ask for it. The line then says that trace and
  // tables disagree rather than inventing a need.
  if (!Requested(Requests, sim::SsdtKind::QEvent)) {
    std::string Needs = QueryEventNeeds(F.Tables.Main, T);
    Lines.push_back(std::string(KindLabel(sim::SsdtKind::QEvent)) + " SSDT not installed" +
                    (Needs.empty() ? std::string(Disagree) : ": it needs " + Needs));
  }
  if (!Requested(Requests, sim::SsdtKind::Rtd3)) {
    // The same two outcomes as above, decided by RuntimeD3Enabled on the final level.
    Lines.push_back(std::string(KindLabel(sim::SsdtKind::Rtd3)) + " SSDT not installed" +
                    (RuntimeD3Enabled(T.Rtd3Level)
                         ? std::string(Disagree)
                         : Format(": it needs Rtd3Level %u or more (the table has %u)", RUNTIME_D3_MIN_LEVEL,
                                  T.Rtd3Level)));
  }
  return Lines;
}

std::string NoSsdtReason(const sim::RunResult &R, const RunFacts &F) {
  // The causes are tested from the outermost inwards, and the first that applies is reported. An
  // unset status does not count as a failure, so the search goes on to the table.
  if (F.LateLocateStatus && *F.LateLocateStatus != EFI_SUCCESS)
    return "the handler did not find the table service (" + textrules::StatusText(*F.LateLocateStatus) + ")";
  if (!R.Thunderbolt) return "no Thunderbolt table";
  THUNDERBOLT_TABLE T = FinalThunderboltTable(R);
  if (T.TbEnable == 0) return "TbEnable is 0";
  // The driver's own decision on the final table picks the reason. The install case breaks out to
  // the disagreement text, because this function is asked only when no SSDT was requested.
  switch (ReadyToBootAction(&T)) {
    case ReadyToBootClearRootPort:
      return "RootPortBus is 0 (no bus for the controller), so the handler cleared RootPortDevice and "
             "RootPortFunction instead";
    case ReadyToBootLeaveRootPort:
      return Format("the root port %02X.%X has device or function 0, which names no root port", T.RootPortDevice,
                    T.RootPortFunction);
    case ReadyToBootInstallSsdts:
      break;
  }
  return "the table meets the driver's rule for the Thunderbolt SSDT: the trace and the table disagree";
}

// Index must lie within Requests. After the cases with nothing to explain, the order matters:
// runtime D3 being off comes first, then an earlier request having used up the one fill, and last
// a disagreement.
std::string M334NotFilledReason(const sim::RunResult &R, const std::vector<SsdtRequest> &Requests, size_t Index) {
  const SsdtRequest &Q = Requests[Index];
  if (!Q.Table || Q.FilledM334 || !Q.DeclaresM334) return "";
  THUNDERBOLT_TABLE T = FinalThunderboltTable(R);
  if (!RuntimeD3Enabled(T.Rtd3Level))
    return Format("Rtd3Level is %u, and only runtime D3 (Rtd3Level %u or more) fills it", T.Rtd3Level,
                  RUNTIME_D3_MIN_LEVEL);
  // Only requests before Index are searched, since a later fill cannot explain why this one was
  // skipped.
  for (size_t Earlier = 0; Earlier < Index; Earlier++) {
    if (Requests[Earlier].FilledM334)
      return std::string("the driver fills M334 once a boot, and filled it in the ") +
             KindLabel(Requests[Earlier].Table->Kind) + " SSDT";
  }
  return "runtime D3 is on, yet the trace shows no write to it: the trace and the table disagree";
}

std::string M334FilledReason(const sim::RunResult &R) {
  return Format("as Rtd3Level %u turns runtime D3 on", FinalThunderboltTable(R).Rtd3Level);
}

SsdtsHeldBack ReadSsdtsHeldBack(const sim::RunResult &R, const RunFacts &F, const std::vector<SsdtRequest> &Requests) {
  SsdtsHeldBack H;
  // NoneReason stays empty when there was any request, even a refused one.
  if (Requests.empty())
    H.NoneReason = F.LateHandlerRan ? NoSsdtReason(R, F) : "the ready-to-boot handler did not run (see the summary)";
  // One entry is stored per request, empty ones included, so that an index into M334Reasons is
  // also the index into Requests.
  for (size_t I = 0; I < Requests.size(); I++) H.M334Reasons.push_back(M334NotFilledReason(R, Requests, I));
  H.NotInstalled = SsdtsNotInstalled(R, F, Requests);
  return H;
}

std::string LoadStallText(const StallTotal &S) {
  if (S.Count == 0) return "";
  // The detailed wording is used only when the total is exactly Count probe stalls. Widening Count
  // first makes the product 64-bit, so a large count does not wrap and spoil the comparison.
  if (S.Microseconds == uint64_t{S.Count} * PROBE_STALL_US)
    return S.Count == 1 ? "1 stall of " + Milliseconds(PROBE_STALL_US) + ", after the probe's class read"
                        : Format("%u stalls of %s, one after each of the probe's %u class reads", S.Count,
                                 Milliseconds(PROBE_STALL_US).c_str(), S.Count);
  // Any other total gets a neutral text: 3 stalls of 250000 microseconds together give "3 stalls,
  // 250 ms in all".
  return Format("%u %s, %s in all", S.Count, S.Count == 1 ? "stall" : "stalls", Milliseconds(S.Microseconds).c_str());
}

std::string ExitStallText(const StallTotal &S) {
  if (S.Count == 0) return "";
  // The parentheses make the closing words apply to both forms. Two stalls totalling 1500
  // microseconds read "2 stalls, 1.500 ms in all after the command, for the controller".
  return (S.Count == 1 ? "a " + Milliseconds(S.Microseconds) + " stall"
                       : Format("%u stalls, ", S.Count) + Milliseconds(S.Microseconds) + " in all") +
         " after the command, for the controller";
}

}  // namespace tbsim
