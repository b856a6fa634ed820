// The summary by boot phase, from the facts and texts the sections share.
#include "PhaseSummary.h"

#include <algorithm>

#include "AccountLines.h"
#include "AccountText.h"
#include "HeldBack.h"
#include "KelVrtPkg/Features/Thunderbolt/Dxe/KelVrtThunderboltRules.h"
#include "sim/TextRules.h"
#include "sim/Trace.h"

namespace tbsim {

namespace {

// The summary's lines for one phase: the first under the phase's label,
// the rest under it. A label too long for the column stands on its own line.
std::string PhaseRows(const std::string &Label, const std::vector<std::string> &Lines) {
  std::string Out;
  // When the label has its own line, the loop below passes an empty label for every row, the first
  // included, so the label is not shown twice.
  bool OwnLine = Label.size() + 2 >= kLabelColumn;  // "  " and the label leave no room
  if (OwnLine) Out += "  " + Label + "\n";
  for (size_t I = 0; I < Lines.size(); I++) Out += Row(I == 0 && !OwnLine ? Label : "", Lines[I]);
  return Out;
}

// Handlers are recognised by the name recorded with the notification; an event without text
// matches no name.
bool HandlerRan(const RunFacts &F, const char *Name) {
  return std::any_of(F.Notified.begin(), F.Notified.end(),
                     [&](const sim::TraceEvent &E) { return E.HasText && E.Text == Name; });
}

// Matches by event handle, not by name, so callers must first rule out handle 0, which marks an
// event that was not created.
bool EventClosed(const RunFacts &F, uint64_t Event) {
  return std::any_of(F.Closed.begin(), F.Closed.end(), [&](const sim::TraceEvent &C) { return C.Event == Event; });
}

// The event the entry point made for the named handler, or null.
const sim::TraceEvent *HandlerEvent(const RunFacts &F, const char *Name) {
  // Events with handle 0 are skipped, so null covers both a failed creation and none attempted;
  // AtReadyToBoot tells them apart. The pointer refers into F.Created and lasts only as long as
  // that list is unchanged.
  for (const sim::TraceEvent &E : F.Created)
    if (E.HasText && E.Text == Name && E.Event != 0) return &E;
  return nullptr;
}

// Builds the load rows in a fixed order: prediction, probe, handlers, GPIOs, entry status and post
// codes. The prediction and post code rows are present in every case, so the phase is never empty.
std::vector<std::string> AtLoad(const sim::Board &B, const sim::RunResult &R, const RunRecord &Record) {
  const RunFacts &F = Record.Facts;
  std::vector<std::string> Lines = {Record.Prediction.ShortVerdict()};
  if (!Record.Prediction.Follows.empty()) Lines.push_back("what follows and what the board can change: see Enumeration");
  if (B.Thunderbolt) {
    Lines.push_back(F.RootPortProgram ? Format("probe of %02x:00.0: ", ProbedBus(F)) + ProbeFinding(F)
                                      : "probe not run: " + ProbeNotRunReason(F));
  }
  std::vector<std::string> Registered, Failed;
  const EFI_GUID &ReadyToBoot = sim::BoardEventGroup(sim::BoardEvent::ReadyToBoot);
  for (const sim::TraceEvent &E : F.Created) {
    // Whatever is not in the ready-to-boot group, an event without a GUID included, is labelled
    // exit-boot-services.
    std::string Group = E.HasGuid && CompareGuid(&E.Guid, &ReadyToBoot) ? "ready-to-boot" : "exit-boot-services";
    // A closed event counts as undone only if its handler never ran, because closing it after the
    // run takes nothing back.
    bool Undone = E.Event != 0 && EventClosed(F, E.Event) && !HandlerRan(F, E.Text.c_str());
    if (E.Event != 0) Registered.push_back(Group + (Undone ? " (closed again before it ran)" : ""));
    else Failed.push_back("the " + Group + " handler's event not created (" + textrules::StatusText(E.Status) + ")");
  }
  if (!Registered.empty()) Lines.push_back("handlers registered for " + Join(Registered, " and "));
  for (const std::string &Line : Failed) Lines.push_back(Line);
  std::vector<std::string> Pins;
  for (const sim::GpioCall &Call : F.Calls.GpioCalls)
    Pins.push_back(Format("pin 0x%X", Call.Pin) + GpioRole(B, Call) + Format(" set to %u", Call.Level));
  if (!Pins.empty()) Lines.push_back("GPIOs: " + Join(Pins, ", "));
  // A failed creation already has its own line, so this one appears only when nothing was
  // attempted either.
  if (Registered.empty() && Failed.empty() && Pins.empty()) Lines.push_back("no handler registered, no GPIO switched");
  if (EFI_ERROR(R.EntryStatus)) Lines.push_back("the entry point returns " + textrules::StatusText(R.EntryStatus));
  std::vector<std::string> Codes = PostCodesOf(F, true);
  Lines.push_back(Codes.empty() ? std::string("no post code") : "post codes " + Join(Codes, ", "));
  return Lines;
}

std::vector<std::string> AtReadyToBoot(const sim::Board &B, const sim::RunResult &R, const RunFacts &F,
                                       const std::vector<SsdtRequest> &Requests, const SsdtsHeldBack &HeldBack) {
  std::vector<std::string> Lines;
  // When the handler did not run, one line replaces the whole phase. The causes are tried in
  // order: event closed, ready-to-boot not signalled, event creation failed, and finally no
  // registration attempted.
  if (!HandlerRan(F, mLateName)) {
    if (const sim::TraceEvent *Event = HandlerEvent(F, mLateName)) {
      if (EventClosed(F, Event->Event)) return {"the handler did not run: its event was closed before ready-to-boot"};
      bool Signalled = std::find(B.Events.begin(), B.Events.end(), sim::BoardEvent::ReadyToBoot) != B.Events.end();
      return {Signalled ? "the handler did not run" : "the handler did not run: ready-to-boot was not signalled"};
    }
    // HandlerEvent passes over handle 0, so a failed creation has to be looked for separately to
    // report its status.
    for (const sim::TraceEvent &E : F.Created)
      if (E.HasText && E.Text == mLateName && E.Event == 0)
        return {"no handler registered, as its event was not created (" + textrules::StatusText(E.Status) + ")"};
    std::string Why = NotRegisteredReason(B, R);
    return {"no handler registered" + (Why.empty() ? "" : ", as " + Why)};
  }
  std::vector<std::string> Installed, Refused, Unfilled;
  for (size_t I = 0; I < Requests.size(); I++) {
    const SsdtRequest &Q = Requests[I];
    // A refused request has no table, so it must leave the loop here, before Q.Table is
    // dereferenced below.
    if (Q.Table == nullptr) {
      Refused.push_back(RefusedText(Q));
      continue;
    }
    // With 3 renamed names and M334 filled at level 2, the brackets hold "3 names, and M334 as
    // Rtd3Level 2 turns runtime D3 on".
    Installed.push_back(Format("%s (%u %s", KindLabel(Q.Table->Kind), Q.Renamed, Q.Renamed == 1 ? "name" : "names") +
                        (Q.FilledM334 ? ", and M334 " + M334FilledReason(R) : std::string()) + ")");
    // The reasons run parallel to Requests. The size check covers a shorter list, and an empty
    // reason means there is nothing to explain.
    if (I < HeldBack.M334Reasons.size() && !HeldBack.M334Reasons[I].empty())
      Unfilled.push_back(std::string("M334 of the ") + KindLabel(Q.Table->Kind) + " SSDT not filled: " +
                         HeldBack.M334Reasons[I]);
  }
  // Installed tables come first, then refusals, unfilled M334 and kinds not requested, whatever
  // order the requests had.
  if (!Installed.empty())
    Lines.push_back(Format("%zu %s installed: ", Installed.size(), Installed.size() == 1 ? "SSDT" : "SSDTs") +
                    Join(Installed, ", "));
  for (const std::string &Line : Refused) Lines.push_back(Line);
  for (const std::string &Line : Unfilled) Lines.push_back(Line);
  for (const std::string &Line : HeldBack.NotInstalled) Lines.push_back(Line);
  // Tests Requests and not Installed, so a run whose requests were all refused shows only the
  // refusals and does not claim that none was made.
  if (Requests.empty())
    Lines.push_back("no SSDT requested" + (HeldBack.NoneReason.empty() ? "" : ": " + HeldBack.NoneReason));
  std::vector<std::string> Codes = PostCodesOf(F, false);
  Lines.push_back(Codes.empty() ? std::string("no post code") : "post codes " + Join(Codes, ", "));
  return Lines;
}

}  // namespace

// Requests and HeldBack must come from the same run, as their entries are paired by index. Command
// is inserted as given, and the extra newline closes the section.
std::string SummarySection(const sim::Board &B, const sim::RunResult &R, const RunRecord &Record,
                           const std::vector<SsdtRequest> &Requests, const SsdtsHeldBack &HeldBack,
                           const std::string &Command) {
  std::string Out = "Summary, by boot phase (the sections below give the detail)\n";
  Out += PhaseRows("load", AtLoad(B, R, Record));
  Out += PhaseRows("ready-to-boot", AtReadyToBoot(B, R, Record.Facts, Requests, HeldBack));
  return Out + PhaseRows("exit-boot-services", {"resource command " + Command}) + "\n";
}

}  // namespace tbsim
