// Builds tbsim's account of one boot. Everything here reads the board, the
// run's results and its trace; nothing runs the driver again.
#include "Account.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <optional>

#include "AccountLines.h"
#include "AccountText.h"
#include "EnumerationAccount.h"
#include "HeldBack.h"
#include "KelVrtBoardContract.h"
#include "KelVrtPkg/Features/Thunderbolt/Dxe/KelVrtThunderboltRules.h"
#include "PciTree.h"
#include "PhaseSummary.h"
#include "PredictionPastBusFF.h"
#include "ProbeWindows.h"
#include "RunFacts.h"
#include "SsdtAccount.h"
#include "KelVrtPlatformTables.h"
#include "sim/BoardLoader.h"
#include "sim/PlatformTableLayout.h"
#include "sim/TableServiceModel.h"
#include "sim/Trace.h"
#include "sim/TextRules.h"
#include "tools/breadcrumbdecoder/BreadcrumbDecode.h"

namespace tbsim {

namespace {

// The "$AD0" rows: the fields the account arranges itself, then any other
// field of the table by its C name, so that a field added to the table
// shows here without an edit. MultiBridgeIndex is told by the bus window.
std::vector<std::string> ThunderboltRows(const sim::Board &B, const RunFacts &F) {
  // Two views of one table: T holds the board's parsed fields for the arranged rows, and Table is
  // the structure that the generic walk below reads by field description. B.Thunderbolt is read
  // without a test, so the caller has to make sure that it is set.
  const THUNDERBOLT_TABLE &Table = *F.Tables.ThunderboltTable();
  const sim::ThunderboltFields &T = *B.Thunderbolt;
  std::vector<std::string> Rows = {
      Format("TbEnable %u, root port %02X.%X (%s), PortTag 0x%02X (the first M334 byte), RootPortBus 0x%X as given",
             T.TbEnable, T.RootPortDevice, T.RootPortFunction, textrules::FourCharText(B.RootPortAslName).c_str(),
             T.PortTag, T.RootPortBus),
      Format("EventType %u, EventPin 0x%02X, Rtd3Level %u, ForcePowerGpio 0x%X, Rtd3PowerGpio 0x%X", T.EventType,
             T.EventPin, T.Rtd3Level, T.ForcePowerGpio, T.Rtd3PowerGpio),
      Format("EventType %u: ", T.EventType) + EventTypeMeaning(T.EventType),
      Format("ResourceCommand 0x%02X (the exit command's byte); what can hold it back: ExitSkip %u, ExitSkipLevel %u "
             "with ExitSkipLevelEnable %u",
             T.ResourceCommand, T.ExitSkip, T.ExitSkipLevel, T.ExitSkipLevelEnable)};
  // Has to be kept in step with the rows above. A name listed here without a row drops out of the
  // account, and a field with a row but no name here is shown twice.
  static const char *const kArranged[] = {"TbEnable",      "RootPortDevice", "RootPortFunction", "PortTag",
                                          "RootPortBus",   "EventType",      "EventPin",         "Rtd3Level",
                                          "ForcePowerGpio", "Rtd3PowerGpio", "ResourceCommand",  "ExitSkip",
                                          "ExitSkipLevel", "ExitSkipLevelEnable", "MultiBridgeIndex"};
  std::vector<std::string> Others;
  for (const sim::TableField &Field : sim::kThunderboltTableFields) {
    bool Arranged = std::any_of(std::begin(kArranged), std::end(kArranged),
                                [&](const char *Name) { return std::strcmp(Name, Field.CName) == 0; });
    if (!Arranged) Others.push_back(Format("%s 0x%X", Field.CName, sim::LoadTableField(&Table, Field)));
  }
  // With no other fields the row is left out, so the section does not end in an empty line.
  if (!Others.empty()) Rows.push_back(Join(Others, ", "));
  return Rows;
}

// The root bridges as the table lists them, each with its buses; an entry
// past the end mark the driver does not count is marked so.
std::string RootBridgeText(const sim::Board &B, const RunFacts &F) {
  if (!B.MultiBridge) return "the root-bridge table: none";
  std::vector<std::string> Entries;
  for (size_t I = 0; I < B.MultiBridge->size(); I++) {
    const sim::MultiBridgeEntryDesc &E = (*B.MultiBridge)[I];
    // With a count of 1 and three entries, entries 1 and 2 are still listed but marked, so a
    // reader sees what the board file holds as well as what the driver uses.
    Entries.push_back(Format("%zu: buses 0x%02X-0x%02X", I, E.BusBase, E.BusLimit) +
                      (I < F.BridgeCount ? "" : " (past the end mark, not counted)"));
  }
  return Format("the root-bridge table, %u root %s counted: ", F.BridgeCount, F.BridgeCount == 1 ? "bridge" : "bridges") +
         (Entries.empty() ? std::string("no entry") : Join(Entries, ", "));
}

// Rows with an empty label continue the labelled row above them. ThunderboltRows is called only
// inside the test for the table, which it relies on.
std::string BoardSection(const sim::Board &B, const std::string &Source, const RunFacts &F) {
  std::string Out = "Board           " + (B.Name.empty() ? std::string("(unnamed)") : B.Name) + "\n";
  Out += Row("file", Source);
  Out += Row("platform", Format("PcieMmioBase 0x%08X, CommandPort 0x%X, QEventSelect %u", B.PcieMmioBase,
                                B.CommandPort, B.QEventSelect));
  if (B.Thunderbolt) {
    std::vector<std::string> Rows = ThunderboltRows(B, F);
    Out += Row("$AD0", "the Thunderbolt table, that steers the driver:");
    for (const std::string &Text : Rows) Out += Row("", Text);
  } else {
    Out += Row("$AD0", "the Thunderbolt table: none, Thunderbolt is not supported on this board");
  }
  Out += Row("$A07", RootBridgeText(B, F));
  Out += Row("bus window", BusWindowText(F));
  // The optional separates a board without the auxiliary table, shown as "none", from one whose
  // table has KeepGpios 0.
  Out += Row("$AD1", "the auxiliary table: " +
                         (B.AuxKeepGpios ? Format("KeepGpios %u", *B.AuxKeepGpios) : std::string("none")));
  std::vector<std::string> Files;
  for (const auto &[Kind, File] : B.Ssdt) Files.push_back(std::string(sim::SsdtKindName(Kind)) + " " + File.Source);
  Out += Row("SSDT files", Join(Files, ", "));
  return Out;
}

// When the PCI bus driver numbered the buses, among the board's events, and
// what it wrote. It is not the driver's call, so the trace has no line for it.
std::string BusDriverText(const sim::Board &B, const sim::RunResult &R) {
  std::string When = "before the entry point";
  if (!B.EnumerateBusesBeforeEntry) {
    When = "after the entry point returned";
    // The moment is told by its neighbours in the board's event list: the numbering placed first
    // has no "after", placed last no "before". This branch needs EnumerateBuses to be in the list,
    // since it reads the entry after the one found.
    auto At = std::find(B.Events.begin(), B.Events.end(), sim::BoardEvent::EnumerateBuses);
    if (At != B.Events.begin()) When += std::string(", after ") + sim::BoardEventName(*(At - 1));
    if (At + 1 != B.Events.end()) When += std::string(", before ") + sim::BoardEventName(*(At + 1));
  }
  return "numbered the buses " + When +
         Format(": %u %s given the enumeration's numbers (no trace line: not the driver's call)",
                R.BridgesEnumerated, R.BridgesEnumerated == 1 ? "bridge" : "bridges");
}

// Where the board's stop_after_calls ended the run, or that it did not.
std::string StopText(const sim::Board &B, const sim::RunResult &R) {
  // The optional is read without a test; BootSection calls this only when stop_after_calls is set.
  unsigned long long Asked = *B.StopAfterCalls, Made = R.DriverCalls;
  if (!R.Stopped)
    return Format("not: stop_after_calls is %llu, and the run made %llu calls of the driver", Asked, Made);
  std::string Last;
  // Runs through the whole trace to keep the name of its last event. With an empty trace the name
  // stays empty.
  for (const sim::TraceEvent &E : R.TraceLog.Events()) Last = sim::TraceOpName(E.Op);
  return Format("the machine hangs in the driver's call %llu (%s, the trace's last line): what followed is not in the "
                "trace, the bank, configuration space, the tables or the SSDTs, and no event after it was signalled",
                Asked, Last.c_str());
}

// Combines what the board asked for with what the trace shows: the handlers come from the created
// events, and their runs and closings are matched to them by event number.
std::string BootSection(const sim::Board &B, const sim::RunResult &R, const RunFacts &F) {
  std::string Out = "\nBoot\n";
  std::vector<std::string> Codes;
  for (uint32_t Code : F.Calls.PostCodes) Codes.push_back(PostCodeText(Code));
  Out += Row("module entry", textrules::StatusText(R.EntryStatus));
  Out += Row("post codes", Codes.empty() ? std::string("none") : Join(Codes, ", "));
  std::vector<std::string> Handlers;
  const EFI_GUID &ReadyToBoot = sim::BoardEventGroup(sim::BoardEvent::ReadyToBoot);
  for (const sim::TraceEvent &E : F.Created) {
    std::string Function = E.HasText ? E.Text : "null";
    // CompareGuid is true for equal GUIDs, the reverse of memcmp. An event outside the
    // ready-to-boot group, or without a GUID, is shown as exit-boot-services.
    std::string Group = E.HasGuid && CompareGuid(&E.Guid, &ReadyToBoot) ? "ready-to-boot" : "exit-boot-services";
    // Event number 0 marks a creation that failed. There is no number to match runs or closings
    // by, so the row gives the status and the counting is skipped.
    if (E.Event == 0) {
      Handlers.push_back(Function + ": " + Group + ", not created (" + textrules::StatusText(E.Status) + ")");
      continue;
    }
    // Counts the notifications with this event's number, so a handler that was registered but not
    // signalled shows "ran 0 times".
    unsigned Runs = static_cast<unsigned>(std::count_if(F.Notified.begin(), F.Notified.end(),
                                                        [&](const sim::TraceEvent &N) { return N.Event == E.Event; }));
    bool Closed = std::any_of(F.Closed.begin(), F.Closed.end(),
                              [&](const sim::TraceEvent &C) { return C.Event == E.Event; });
    Handlers.push_back(Function + Format(": event %u, ", static_cast<unsigned>(E.Event)) + Group +
                       Format(", ran %u %s", Runs, Runs == 1 ? "time" : "times") + (Closed ? ", closed" : ""));
  }
  if (Handlers.empty()) Handlers.push_back("none registered");
  for (size_t I = 0; I < Handlers.size(); I++) Out += Row(I == 0 ? "handlers" : "", Handlers[I]);
  std::vector<std::string> Signalled;
  // EnumerateBuses stands in the same list to give its place in the order, but it is the PCI bus
  // driver's work and has the "bus driver" row for itself.
  for (sim::BoardEvent Event : B.Events)
    if (Event != sim::BoardEvent::EnumerateBuses) Signalled.push_back(sim::BoardEventName(Event));
  Out += Row("signalled", Signalled.empty() ? std::string("nothing") : Join(Signalled, ", "));
  if (R.BusesEnumeratedAt) Out += Row("bus driver", BusDriverText(B, R));
  if (B.StopAfterCalls) Out += Row("stopped", StopText(B, R));
  return Out;
}

// Shows the tree with the predicted numbers and then compares the registers at the end of the run
// with the numbers they should hold. The notes depend on the root port having been programmed;
// without that no device is marked as probed.
std::string TreeSection(const sim::Board &B, const sim::RunResult &R, const RunFacts &F) {
  const BusNumbering &N = F.Numbering;
  std::vector<TreeNote> Notes;
  if (B.Thunderbolt && F.RootPortProgram) {
    const sim::ThunderboltFields &T = *B.Thunderbolt;
    // The first function behind the root port is what the probe reads.
    Notes.push_back({static_cast<uint8_t>(F.Window.Base),
                     {{T.RootPortDevice, T.RootPortFunction}, {0, 0}},
                     "<- probed behind the root port"});
    // Looks in the board's own description, not in the numbering. A missing root bus, a missing
    // root port and a root port without devices behind it all count as empty and add the second
    // note.
    auto Root = B.Pci.find(static_cast<uint8_t>(F.Window.Base));
    bool Empty = Root == B.Pci.end() || std::none_of(Root->second.begin(), Root->second.end(), [&](const auto &Fn) {
                   return Fn.Dev == T.RootPortDevice && Fn.Fn == T.RootPortFunction && !Fn.Behind.empty();
                 });
    if (Empty)
      Notes.push_back({static_cast<uint8_t>(F.Window.Base),
                       {{T.RootPortDevice, T.RootPortFunction}},
                       "<- root port, nothing behind it"});
  }
  std::string Heading = N.HasPrediction ? "\nPCI tree, as the driver numbered it for the probe\n"
                                        : "\nPCI tree (no bus numbers predicted)\n";
  std::string Out = Heading + LspciTree(N, Notes);
  // After the bus driver's numbering the registers should hold its numbers.
  bool Numbered = N.BusDriver.has_value();
  // The reference depends on who wrote last. If the PCI bus driver numbered the buses, its numbers
  // are expected at the end; otherwise the prediction should have left the starting values, and a
  // difference is reported as left changed.
  std::vector<std::string> Changes = BusRegisterChanges(Numbered ? *N.BusDriver : N.Start, R.Pci);
  // The two counts stand side by side so that a reader can see whether each saved write was
  // matched by a restore.
  std::string Undo = Format("the prediction's %zu saved writes, %u restored", N.SavedWrites.size(), N.RestoreWrites);
  if (Changes.empty()) {
    Out += Row("final", Undo + (Numbered ? "; every bus-number register holds the bus driver's number"
                                         : "; every bus-number register is back at its starting value"));
  } else {
    Out += Row("final", Undo + (Numbered ? "; bus-number registers that differ from the bus driver's numbers:"
                                         : "; bus-number registers left changed:"));
    for (const std::string &Change : Changes) Out += Row("", Change);
  }
  return Out;
}

std::string ProbeSection(const sim::Board &B, const sim::RunResult &R, const RunFacts &F) {
  std::string Out = "\nProbe\n";
  if (!B.Thunderbolt) return Out + Row("", "not run: no Thunderbolt table");
  const sim::ThunderboltFields &T = *B.Thunderbolt;
  // Taken from the table as the run left it, while T is the table as the board gave it. The
  // RootPortBus row below prints both, so a value changed by the probe is visible.
  uint16_t Final = R.Thunderbolt ? R.Thunderbolt->RootPortBus : 0;
  if (!F.RootPortProgram) {
    Out += Row("", "not run: " + ProbeNotRunReason(F));
  } else {
    // One 32-bit value holds the three bus numbers, lowest byte first: 0x00050100 gives primary
    // 00, secondary 01 and subordinate 05. The secondary bus is the one the probe reads.
    uint32_t V = F.RootPortProgram->second;
    Out += Row("root port", Format("%02x:%02x.%x programmed primary %02x, secondary %02x, subordinate %02x",
                                   F.Window.Base & 0xFF, T.RootPortDevice, T.RootPortFunction, V & 0xFF, ProbedBus(F),
                                   (V >> 16) & 0xFF));
    Out += Row(Format("%02x:00.0", ProbedBus(F)), ProbeFinding(F));
    std::string RootPort = Format("%02x:%02x.%x", F.Window.Base & 0xFF, T.RootPortDevice, T.RootPortFunction);
    // The row is written only when ProbeWindowOverlap returns a text; no overlap adds nothing.
    if (std::optional<std::string> Overlap = ProbeWindowOverlap(F.Numbering.Probe, ProbedBus(F), RootPort))
      Out += Row("overlap", *Overlap);
  }
  Out += Row("RootPortBus", Format("0x%X in the table, 0x%X at the end", T.RootPortBus, Final));
  // Added whether or not the probe ran. RootPortProgram is passed as the optional it is, so the
  // empty case is handed on too.
  return Out + PredictionPastBusFF(B, F.Window, Final, F.RootPortProgram);
}

std::string GpioSection(const sim::Board &B, const RunFacts &F) {
  std::string Out = "\nGPIOs\n";
  if (F.Calls.GpioCalls.empty()) return Out + "  none switched\n";
  // One row for each call in the order made, so a pin switched on and later off shows twice.
  for (const sim::GpioCall &Call : F.Calls.GpioCalls)
    Out += Row(Format("pin 0x%X", Call.Pin), Format("set to %u", Call.Level) + GpioRole(B, Call));
  return Out;
}

// Why the exit-boot-services handler sent nothing, from what it read.
std::string NoCommandReason(const sim::Board &B, const sim::RunResult &R, const RunFacts &F) {
  // Shared by three places below, where a run that stopped early explains the missing command
  // better than any table value.
  std::string Hung = Format("the machine hung in call %llu first (stop_after_calls)",
                            static_cast<unsigned long long>(R.DriverCalls));
  // From here on the tests follow the handler's own path: did it run, did it find the table
  // service, was there a table, did it read the bridge, and did a rule hold the command. The first
  // step that fails is the reason given, so the order of the tests matters.
  if (R.Stopped && !F.ExitHandlerRan) return Hung;
  if (!F.ExitHandlerRan) {
    auto IsExitHandler = [](const sim::TraceEvent &E) { return E.HasText && E.Text == mExitBootServicesName; };
    // A handler with a real event number that did not run was registered but not signalled. The
    // loop below then looks for one whose event could not be created.
    bool Registered = std::any_of(F.Created.begin(), F.Created.end(),
                                  [&](const sim::TraceEvent &E) { return IsExitHandler(E) && E.Event != 0; });
    if (Registered) return "exit-boot-services was not signalled";
    for (const sim::TraceEvent &E : F.Created) {
      if (IsExitHandler(E) && E.Event == 0)
        return "the handler's event could not be created (" + textrules::StatusText(E.Status) + ")";
    }
    if (EFI_ERROR(R.EntryStatus)) return "the entry point failed (" + textrules::StatusText(R.EntryStatus) + ")";
    // The reason can be empty; the sentence then ends after "not registered" instead of trailing
    // off in "as".
    std::string Why = NotRegisteredReason(B, R);
    return "the handler was not registered" + (Why.empty() ? "" : ", as " + Why);
  }
  if (F.ExitLocateStatus && *F.ExitLocateStatus != EFI_SUCCESS)
    return "the handler did not find the table service (" + textrules::StatusText(*F.ExitLocateStatus) + ")";
  if (!R.Thunderbolt) return "no Thunderbolt table";
  // The driver's own rules, on the table as the run left it.
  THUNDERBOLT_TABLE Table = FinalThunderboltTable(R);
  // Without a class read the handler stopped at the table, so the reason is the first field it
  // needs and found 0.
  if (!F.ExitClassRead) {
    // The field the handler found 0, and the board's value when the driver cleared it.
    auto ZeroField = [&](const char *Name, unsigned OnBoard) {
      // When RootPortBus is 0 at the end but 0x3 on the board, this gives "the table has
      // RootPortBus 0 (0x3 on the board, cleared by the driver), and the handler needs it above
      // 0". A field that was 0 from the start gets no bracket.
      return Format("the table has %s 0", Name) +
             (OnBoard != 0 ? Format(" (0x%X on the board, cleared by the driver)", OnBoard) : std::string()) +
             ", and the handler needs it above 0";
    };
    // Falls back to the final table when the board has none, so the values compared are then the
    // same and nothing is reported as cleared.
    const sim::ThunderboltFields &Board = B.Thunderbolt ? *B.Thunderbolt : *R.Thunderbolt;
    switch (ExitTableZeroField(&Table)) {
      case ExitTableTbEnableZero:
        return ZeroField("TbEnable", Board.TbEnable);
      case ExitTableRootPortDeviceZero:
        return ZeroField("RootPortDevice", Board.RootPortDevice);
      case ExitTableRootPortFunctionZero:
        return ZeroField("RootPortFunction", Board.RootPortFunction);
      case ExitTableRootPortBusZero:
        return ZeroField("RootPortBus", Board.RootPortBus);
      case ExitTableComplete:
        break;
    }
    // Reached when the table has all the handler needs and still no read was seen. A hang explains
    // that; otherwise the text says openly that trace and table disagree, instead of inventing a
    // reason.
    return R.Stopped ? Hung
                     : "the driver's rule would have read the bridge below the root port: the trace and the table disagree";
  }
  const sim::ThunderboltFields &T = *R.Thunderbolt;
  uint32_t C = *F.ExitClassRead;
  // Only the low byte is a bus number, so a RootPortBus of 0x103 is shown as 03:00.0.
  std::string Where = Format("%02x:00.0", T.RootPortBus & 0xFF);
  // Tested before the bridge check so that silence gets its own text and is not printed as a class
  // code.
  if (C == PCI_NOTHING_ANSWERS)
    return "nothing answers at " + Where + " (no bridge holds that bus once the probe has restored the root port)";
  if (!IsPciToPciBridge(C))
    return Format("%s is not a PCI-to-PCI bridge (class %06X), and the command needs one there", Where.c_str(), C >> 8);
  // Only a bridge gets this far, so what is left are the table's rules for holding the command
  // back. They are asked on the final table through the driver's own function, so the account
  // cannot drift from the driver's logic.
  switch (ExitCommandHold(&Table)) {
    case ExitCommandHeldByRtd3:
      return Format("Rtd3Level is %u, and any runtime-D3 level above 0 holds the command back (it needs Rtd3Level 0)",
                    T.Rtd3Level);
    case ExitCommandHeldBySkip:
      return Format("ExitSkip is %u: the table asks the handler to skip the command (it needs ExitSkip 0)",
                    T.ExitSkip);
    case ExitCommandHeldBySkipLevel:
      return Format("ExitSkipLevel is %u with ExitSkipLevelEnable %u: an enabled skip level below %u holds the command "
                    "back (it needs ExitSkipLevel %u or more, or ExitSkipLevelEnable 0)",
                    T.ExitSkipLevel, T.ExitSkipLevelEnable, EXIT_SKIP_LEVEL_THRESHOLD, EXIT_SKIP_LEVEL_THRESHOLD);
    case ExitCommandSent:
      break;
  }
  return R.Stopped ? Hung : "the driver's rule would have sent it: the trace and the table disagree";
}

// Takes the finished text because the summary uses the same one. BuildAccount makes it once, so
// the two places cannot differ.
std::string ExitSection(const std::string &Command) { return "\nExit boot services\n" + Row("command", Command); }

// The module a history record names, from the board's own module-entry
// lines: the text before ".Entry(" of the line whose GUID matches.
std::string ModuleOf(const sim::Board &B, const crumbs::Breadcrumb &C) {
  for (const std::string &Line : B.HookMessages) {
    std::optional<crumbs::GuidKey> Key = crumbs::GuidKeyOf(crumbs::ModuleEntryGuidField(Line));
    // Skips lines without a usable GUID and those whose prefix or sum differs. The first line that
    // matches both wins, even if a later one has the same key.
    if (!Key || Key->Prefix != C.GuidPrefix || Key->Sum != C.GuidSum) continue;
    std::string Upper = Line;
    // The search for the marker ignores case by working on an upper-case copy. The copy has the
    // same length, so the position found also fits the original line. The cast to unsigned char is
    // needed because toupper is undefined for negative values.
    for (char &Ch : Upper) Ch = static_cast<char>(std::toupper(static_cast<unsigned char>(Ch)));
    size_t Entry = Upper.find(".ENTRY(");
    return Entry == std::string::npos ? "" : Line.substr(0, Entry);
  }
  return "";
}

// A record, in the decoder's words: the module's GUID as the record keeps
// it (its first four bytes and the sum of all sixteen), when the module was
// entered, and the file and line that logged last.
std::string CrumbText(const sim::Board &B, const crumbs::Breadcrumb &C) {
  if (C.Empty()) return "empty";
  // An empty name means that no module-entry line of the board has this key; the brackets are then
  // left out and the key stands alone.
  std::string Module = ModuleOf(B, C);
  return "module " + C.GuidPrefixText() + Format(", byte sum 0x%02X", C.GuidSum) +
         (Module.empty() ? "" : " (" + Module + ")") + ", entered " + C.TimeText() + ", last logged at " +
         C.SourceText();
}

// Runs the bank left by the run through DecodeBank and TornStateFlags, the functions tbcrumbs
// uses, so a bank saved from this run is judged by the same rules there.
std::string CrumbSection(const sim::Board &B, const sim::RunResult &R) {
  crumbs::BreadcrumbArea Area = crumbs::DecodeBank(R.Cmos);
  std::string Out = "\nBreadcrumbs (extended CMOS after the run)\n";
  if (Area.Status != crumbs::AreaStatus::Ok) Out += Row("status", crumbs::StatusText(Area));
  std::vector<uint8_t> Unkept;
  // Only the register numbers matter to the decoder; the byte each one reads is not passed on.
  for (const auto &[Register, Byte] : B.CmosUnkept) Unkept.push_back(Register);
  // The empty predicate means that there is no cross-reference, the same as in tbcrumbs without
  // --guid-xref. Flag.Record below 0 marks the area itself, which gets no record number in front
  // of its text.
  for (const crumbs::TornFlag &F : crumbs::TornStateFlags(Area, {}, Unkept))
    Out += Row(F.NotKept ? "not kept" : "torn?", (F.Record < 0 ? "" : Format("record %d: ", F.Record)) + F.Text);
  Out += Row("current", CrumbText(B, Area.Current));
  if (Area.History.empty()) {
    Out += Row("history", "none");
  } else {
    for (size_t I = 0; I < Area.History.size(); I++) {
      // The first number counts boots back from the current one, the second is the record's own
      // number in the bank.
      Out += Row(I == 0 ? "history" : "", Format("%zu (record %u) ", I + 1, Area.History[I].Record) +
                                              CrumbText(B, Area.History[I]));
    }
  }
  return Out;
}

// Stall time is the sum of the microseconds asked for, while port and configuration time are
// estimates: the number of accesses times a fixed cost for each. Dividing by 1000 gives
// milliseconds, so 2500 microseconds of stalls print as 2.500 ms.
std::string TimeSection(const RunFacts &F) {
  double Stalls = F.StallMicroseconds / 1000.0;
  double Ports = F.PortAccesses * kPortAccessMicroseconds / 1000.0;
  double Config = F.ConfigAccesses * kConfigAccessMicroseconds / 1000.0;
  std::string Out = "\nBoot time the driver adds\n";
  Out += Row("stalls", Format("%9.3f ms  (%u %s)", Stalls, F.StallCount, F.StallCount == 1 ? "stall" : "stalls"));
  // The stalls of each phase are a breakdown of the row above and are shown only when the phase
  // had any. They must not be added to the total again.
  if (F.LoadStalls.Count != 0)
    Out += Row("  at load", Format("%9.3f ms  (", F.LoadStalls.Microseconds / 1000.0) + LoadStallText(F.LoadStalls) + ")");
  if (F.ReadyToBootStalls.Count != 0)
    Out += Row("  at ready-to-boot", Format("%9.3f ms  (%u in the handler)", F.ReadyToBootStalls.Microseconds / 1000.0,
                                            F.ReadyToBootStalls.Count));
  if (F.ExitStalls.Count != 0)
    Out += Row("  at exit", Format("%9.3f ms  (", F.ExitStalls.Microseconds / 1000.0) + ExitStallText(F.ExitStalls) + ")");
  Out += Row("port I/O", Format("%9.3f ms  (%u accesses at %.1f us)", Ports, F.PortAccesses, kPortAccessMicroseconds));
  // The driver's share is what remains after the recorder's accesses: 40 in all with 38 by the
  // recorder leave 2. RecorderPortAccesses has to be a part of PortAccesses, or this unsigned
  // subtraction would wrap around.
  unsigned Driver = F.PortAccesses - F.RecorderPortAccesses;
  Out += Row("  driver", Format("%9.3f ms  (%u through the table service: the exit command)",
                                Driver * kPortAccessMicroseconds / 1000.0, Driver));
  Out += Row("  recorder", Format("%9.3f ms  (%u of the breadcrumb recorder, to the CMOS ports)",
                                  F.RecorderPortAccesses * kPortAccessMicroseconds / 1000.0, F.RecorderPortAccesses));
  Out += Row("configuration", Format("%9.3f ms  (%u accesses at %.1f us)", Config, F.ConfigAccesses,
                                     kConfigAccessMicroseconds));
  // Adds the three main rows only; the indented rows are already contained in them.
  Out += Row("total", Format("%9.3f ms", Stalls + Ports + Config));
  return Out;
}

}  // namespace

// The lines the summary shares (AccountLines.h).

// A post code with what the driver means by it.
std::string PostCodeText(uint32_t Code) {
  // A code that matches none of the four leaves Meaning null and is printed as a bare number, so
  // an unexpected code still shows.
  const char *Meaning = Code == POST_CODE_ENTRY_START           ? "entry point started"
                        : Code == POST_CODE_ENTRY_END           ? "entry point done"
                        : Code == POST_CODE_READY_TO_BOOT_START ? "ready-to-boot work started"
                        : Code == POST_CODE_READY_TO_BOOT_END   ? "ready-to-boot work done"
                                                                : nullptr;
  return Format("0x%X", Code) + (Meaning ? std::string(" (") + Meaning + ")" : std::string());
}

// The post codes of one phase: the entry point's at load, the others after.
std::vector<std::string> PostCodesOf(const RunFacts &F, bool AtLoad) {
  std::vector<std::string> Codes;
  for (uint32_t Code : F.Calls.PostCodes) {
    bool Load = Code == POST_CODE_ENTRY_START || Code == POST_CODE_ENTRY_END;
    // Any code that is not one of the entry point's two counts as sent after load, so the two
    // calls with true and false together cover the whole list without overlap.
    if (Load == AtLoad) Codes.push_back(PostCodeText(Code));
  }
  return Codes;
}

// Why the entry point did not program and probe the root port.
std::string ProbeNotRunReason(const RunFacts &F) {
  // Meant for a run without a RootPortProgram. TableFound is tested first, so the table is looked
  // at only when the entry point found it; an unusable root port is then told apart from a
  // prediction that did not meet it.
  if (F.TableFound && RootPortUnusable(F.Tables.ThunderboltTable())) return "the root port's device or function is 0";
  if (F.TableFound) return "the prediction left RootPortBus 0 (the root port was not met)";
  return "the entry point found no table service";
}

// The bus the probe reads, as programmed into the root port.
unsigned ProbedBus(const RunFacts &F) { return (F.RootPortProgram->second >> 8) & 0xFF; }

// What answered the probe's class reads and what the driver made of it.
std::string ProbeFinding(const RunFacts &F) {
  if (F.ProbeReads.empty()) return "not read";
  // Only the last read decides, as the earlier ones are tries that led to it. The number of reads
  // is the number of tries, and the waiting time is worked out from it.
  uint32_t C = F.ProbeReads.back();
  unsigned Tries = static_cast<unsigned>(F.ProbeReads.size());
  std::string Timing = Format("%u %s, %u ms", Tries, Tries == 1 ? "try" : "tries", ProbeRetryMs(Tries));
  if (C == PCI_NOTHING_ANSWERS) return "nothing answered (" + Timing + "): taken as present but silent, RootPortBus kept";
  // The class sits in the upper 24 bits and the revision in the low byte: 0x06040001 prints as
  // class 060400, revision 01.
  if (IsPciToPciBridge(C))
    return Format("class %06X, revision %02X: a PCI-to-PCI bridge, the controller is there (", C >> 8, C & 0xFF) +
           Timing + ")";
  return Format("class %06X: not a bridge, RootPortBus set to 0 (", C >> 8) + Timing + ")";
}

// " (force power)", " (RTD3 power)", both or nothing, by the board's pins.
std::string GpioRole(const sim::Board &B, const sim::GpioCall &Call) {
  std::string Role;
  // The second test appends instead of assigning, so a pin that serves both fields shows both
  // roles. Without a Thunderbolt table no pin has a role.
  if (B.Thunderbolt && Call.Pin == B.Thunderbolt->ForcePowerGpio) Role = " (force power)";
  if (B.Thunderbolt && Call.Pin == B.Thunderbolt->Rtd3PowerGpio) Role += " (RTD3 power)";
  return Role;
}

// Why the entry point registered no handler: "the entry point failed
// (Not Found)", "there is no Thunderbolt table", "TbEnable is 0", or "".
std::string NotRegisteredReason(const sim::Board &B, const sim::RunResult &R) {
  // A failed entry point comes first because it explains the missing handler whatever the table
  // says. TbEnable is read from the board as given, not from the table at the end of the run.
  if (EFI_ERROR(R.EntryStatus)) return "the entry point failed (" + textrules::StatusText(R.EntryStatus) + ")";
  if (!B.Thunderbolt) return "there is no Thunderbolt table";
  if (B.Thunderbolt->TbEnable == 0) return "TbEnable is 0";
  return "";
}

// The exit-boot-services command as sent, or why none was.
std::string CommandText(const sim::Board &B, const sim::RunResult &R, const RunFacts &F) {
  // The port writes in the trace decide: with none, the reason is worked out; with some, they are
  // listed in order and the stall that followed is added if there was one.
  if (F.Calls.IoWrites.empty()) return "not sent: " + NoCommandReason(B, R, F);
  std::vector<std::string> Writes;
  for (const sim::IoWrite &W : F.Calls.IoWrites) Writes.push_back(Format("port 0x%X <- 0x%02X", W.Port, W.Value));
  std::string Stall = ExitStallText(F.ExitStalls);
  return "sent: " + Join(Writes, ", ") + (Stall.empty() ? "" : ", then " + Stall);
}

// The order is fixed, since the check of the prediction works on the facts read just before it.
// The record is returned apart from the account, and BuildAccount takes it as an argument and does
// not read the trace for it again.
RunRecord ReadRecord(const sim::Board &B, const sim::RunResult &Result) {
  RunRecord Record;
  Record.Facts = ReadRun(B, Result.TraceLog, Result.BusesEnumeratedAt);
  Record.Prediction = CheckPrediction(B, Record.Facts);
  return Record;
}

std::string BuildAccount(const sim::Board &B, const std::string &BoardSource, const sim::RunResult &Result,
                         const RunRecord &Record) {
  const RunFacts &F = Record.Facts;
  // The requests come first because ReadSsdtsHeldBack works from them. Both results, like Command,
  // go to the summary as well as to their own section, so the summary at the top cannot contradict
  // the details further down.
  std::vector<SsdtRequest> Requests = ReadSsdtRequests(B, Result, F);
  SsdtsHeldBack HeldBack = ReadSsdtsHeldBack(Result, F, Requests);
  std::string Command = CommandText(B, Result, F);
  return SummarySection(B, Result, Record, Requests, HeldBack, Command) + BoardSection(B, BoardSource, F) +
         BootSection(B, Result, F) + TreeSection(B, Result, F) + EnumerationSection(Record.Prediction) +
         ProbeSection(B, Result, F) + GpioSection(B, F) + SsdtSection(Requests, HeldBack) + ExitSection(Command) +
         CrumbSection(B, Result) + TimeSection(F);
}

}  // namespace tbsim
