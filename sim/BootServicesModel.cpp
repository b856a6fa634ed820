// Boot services of the model: protocol lookup, events and event groups.
#include "sim/BootServicesModel.h"

namespace sim {

namespace {

// Plain C function pointers in the boot-services table forward through this pointer to the active
// model, which keeps installed protocols and events in lists and records its work in the trace.
// MakeActive must run before anything calls through the table, because the forwarding functions
// use the pointer unchecked. Each service asks the fault plan first where it has an entry there,
// then does its work, then adds one trace line with the resulting status. SignalGroup goes the
// other way, calling back into the notify functions that CreateEventEx stored.
BootServicesModel *mActiveBootServices = nullptr;

EFI_STATUS EFIAPI ModelLocateProtocol(const EFI_GUID *Protocol, VOID *Registration, VOID **Interface) {
  return mActiveBootServices->LocateProtocol(Protocol, Registration, Interface);
}

EFI_STATUS EFIAPI ModelCreateEventEx(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                                     const VOID *NotifyContext, const EFI_GUID *EventGroup, EFI_EVENT *Event) {
  return mActiveBootServices->CreateEventEx(Type, NotifyTpl, NotifyFunction, NotifyContext, EventGroup, Event);
}

EFI_STATUS EFIAPI ModelCloseEvent(EFI_EVENT Event) { return mActiveBootServices->CloseEvent(Event); }

// The handle is the event's number cast to a pointer, not an address, so it must never be
// dereferenced. FindEvent reverses the cast.
EFI_EVENT EventHandle(unsigned Number) { return reinterpret_cast<EFI_EVENT>(static_cast<uintptr_t>(Number)); }

// The first character sits in the lowest byte, so 0x42, "B", comes first in little-endian memory.
constexpr uint64_t kBootServicesSignature = 0x56524553544f4f42ULL;  // "BOOTSERV"
constexpr uint64_t kSystemTableSignature = 0x5453595320494249ULL;   // "IBI SYST"

}  // namespace

// Table entries that are not set here stay null from the member initializers. The system table
// points into this same object, which is one reason the model cannot be copied.
BootServicesModel::BootServicesModel(Trace &TraceLog, FaultPlan &Faults) : Trace_(TraceLog), Faults_(Faults) {
  BootServices_.Hdr.Signature = kBootServicesSignature;
  BootServices_.Hdr.HeaderSize = sizeof(EFI_BOOT_SERVICES);
  BootServices_.LocateProtocol = ModelLocateProtocol;
  BootServices_.CreateEventEx = ModelCreateEventEx;
  BootServices_.CloseEvent = ModelCloseEvent;
  SystemTable_.Hdr.Signature = kSystemTableSignature;
  SystemTable_.Hdr.HeaderSize = sizeof(EFI_SYSTEM_TABLE);
  SystemTable_.BootServices = &BootServices_;
}

BootServicesModel::~BootServicesModel() { MakeInactive(); }

void BootServicesModel::MakeActive() { mActiveBootServices = this; }

// Clearing only its own registration lets an inactive model be destroyed without detaching the one
// that is active.
void BootServicesModel::MakeInactive() {
  if (mActiveBootServices == this) {
    mActiveBootServices = nullptr;
  }
}

// Keeps the pointer without taking ownership. A GUID installed twice stays in the list twice, and
// LocateProtocol answers with the earlier one.
void BootServicesModel::InstallProtocol(const EFI_GUID &Protocol, void *Interface) {
  Protocols_.emplace_back(Protocol, Interface);
}

void BootServicesModel::NameNotifyFunction(EFI_EVENT_NOTIFY Function, std::string Name) {
  NotifyNames_.emplace_back(Function, std::move(Name));
}

// The result points into NotifyNames_, so use it before another name is added. If a function was
// named twice, the first name is found.
const std::string *BootServicesModel::NotifyName(EFI_EVENT_NOTIFY Function) const {
  for (const auto &[Known, Name] : NotifyNames_) {
    if (Known == Function) {
      return &Name;
    }
  }
  return nullptr;
}

EventRecord *BootServicesModel::FindEvent(EFI_EVENT Event) {
  uintptr_t Number = reinterpret_cast<uintptr_t>(Event);
  // Numbers start at 1 and records are never erased, so handle 3 is always Events_[2]. A null
  // handle or one past the end finds nothing.
  if (Number == 0 || Number > Events_.size()) {
    return nullptr;
  }
  return &Events_[Number - 1];
}

EFI_STATUS BootServicesModel::LocateProtocol(const EFI_GUID *Protocol, void *Registration, void **Interface) {
  (void)Registration;
  EFI_STATUS Status = EFI_NOT_FOUND;
  // A null GUID cannot be counted per protocol, so it skips the fault plan and fails the argument
  // check below. An injected status leaves *Interface untouched, whereas an ordinary search that
  // finds nothing sets it to null.
  std::optional<EFI_STATUS> Fault = Protocol != nullptr ? Faults_.OnLocateProtocol(*Protocol) : std::nullopt;
  if (Fault.has_value()) {
    Status = *Fault;
  } else if (Protocol == nullptr || Interface == nullptr) {
    Status = EFI_INVALID_PARAMETER;
  } else {
    *Interface = nullptr;
    for (const auto &[Guid, Installed] : Protocols_) {
      if (CompareGuid(&Guid, Protocol)) {
        *Interface = Installed;
        Status = EFI_SUCCESS;
        break;
      }
    }
  }
  TraceEvent Line(TraceOp::LocateProtocol);
  Line.Status = Status;
  Line.WithGuid(Protocol);
  Trace_.Add(std::move(Line));
  return Status;
}

EFI_STATUS BootServicesModel::CreateEventEx(uint32_t Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                                            const void *NotifyContext, const EFI_GUID *EventGroup,
                                            EFI_EVENT *Event) {
  EFI_STATUS Status = EFI_SUCCESS;
  uint64_t Number = 0;  // none made
  // Asked before the arguments are checked, so a call with bad arguments still uses up one number
  // in the fault plan's count.
  std::optional<EFI_STATUS> Fault = Faults_.OnCreateEventEx();
  if (Fault.has_value()) {
    Status = *Fault;
  } else if (Event == nullptr || ((Type & EVT_NOTIFY_SIGNAL) != 0 && NotifyFunction == nullptr)) {
    Status = EFI_INVALID_PARAMETER;
  } else {
    EventRecord Record;
    // The record is appended at index size(), so its number is size() + 1. Closed events keep
    // their place and their number is not reused.
    Record.Number = static_cast<unsigned>(Events_.size() + 1);
    Record.Type = Type;
    Record.Tpl = NotifyTpl;
    Record.Notify = NotifyFunction;
    Record.Context = NotifyContext;
    if (EventGroup != nullptr) {
      Record.Group = *EventGroup;
    }
    Events_.push_back(Record);
    *Event = EventHandle(Record.Number);
    Number = Record.Number;
  }
  TraceEvent Line(TraceOp::CreateEventEx);
  Line.ContextNull = NotifyContext == nullptr;
  Line.Type = Type;
  Line.Tpl = NotifyTpl;
  // Stays 0 when no event was made, which no real handle can be.
  Line.Event = Number;
  Line.Status = Status;
  Line.WithGuid(EventGroup);
  Line.WithName(NotifyName(NotifyFunction));
  Trace_.Add(std::move(Line));
  return Status;
}

EFI_STATUS BootServicesModel::CloseEvent(EFI_EVENT Event) {
  EventRecord *Record = FindEvent(Event);
  EFI_STATUS Status = EFI_INVALID_PARAMETER;
  // A closed record is still found by its number, so the Open test is what makes a second close
  // fail with EFI_INVALID_PARAMETER.
  if (Record != nullptr && Record->Open) {
    Record->Open = false;
    Status = EFI_SUCCESS;
  }
  TraceEvent Line(TraceOp::CloseEvent);
  Line.Event = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(Event));
  Line.Status = Status;
  Trace_.Add(std::move(Line));
  return Status;
}

void BootServicesModel::SignalGroup(const EFI_GUID &Group) {
  // Membership is fixed before any notify function runs, so events created by one of them wait for
  // the next signal. Numbers are stored instead of pointers because Events_ may reallocate
  // meanwhile.
  std::vector<unsigned> Members;
  for (const EventRecord &Record : Events_) {
    if (Record.Open && Record.Group.has_value() && CompareGuid(&*Record.Group, &Group)) {
      Members.push_back(Record.Number);
    }
  }
  for (unsigned Number : Members) {
    // Copied: a notify function may create events, which moves the list.
    EventRecord Record = Events_[Number - 1];
    // Open is tested again because an earlier notify function in this round may have closed the
    // event.
    if (!Record.Open || Record.Notify == nullptr) {
      continue;
    }
    TraceEvent Line(TraceOp::Notify);
    Line.Event = Number;
    Line.WithName(NotifyName(Record.Notify));
    // Traced before the call, so whatever the notify function does appears after its Notify line.
    Trace_.Add(std::move(Line));
    Record.Notify(EventHandle(Number), const_cast<void *>(Record.Context));
  }
}

}  // namespace sim
