// The model's boot services: a boot-services table and system table whose
// LocateProtocol, CreateEventEx and CloseEvent are the model's, a protocol
// database, and event groups the firmware signals.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sim/Faults.h"
#include "sim/Trace.h"
#include "KelVrtPkg/Library/KelVrtUefiLib/BootServices.h"

namespace sim {

struct EventRecord {
  unsigned Number = 0;  // the handle the driver sees, counted from 1
  uint32_t Type = 0;
  EFI_TPL Tpl = 0;
  EFI_EVENT_NOTIFY Notify = nullptr;
  const void *Context = nullptr;
  std::optional<EFI_GUID> Group;
  bool Open = true;
};

class BootServicesModel {
 public:
  BootServicesModel(Trace &TraceLog, FaultPlan &Faults);
  BootServicesModel(const BootServicesModel &) = delete;
  BootServicesModel &operator=(const BootServicesModel &) = delete;
  ~BootServicesModel();

  // The table's functions reach this model while it is active; one at a time.
  void MakeActive();
  void MakeInactive();

  EFI_BOOT_SERVICES *BootServices() { return &BootServices_; }
  EFI_SYSTEM_TABLE *SystemTable() { return &SystemTable_; }

  void InstallProtocol(const EFI_GUID &Protocol, void *Interface);
  // The name the trace gives a notify function; unnamed ones trace as null.
  void NameNotifyFunction(EFI_EVENT_NOTIFY Function, std::string Name);

  // Runs the notify function of each event of Group open at that moment, in
  // creation order; an event closed meanwhile is skipped.
  void SignalGroup(const EFI_GUID &Group);

  const std::vector<EventRecord> &Events() const { return Events_; }

  // The services themselves, as the table's functions call them.
  EFI_STATUS LocateProtocol(const EFI_GUID *Protocol, void *Registration, void **Interface);
  EFI_STATUS CreateEventEx(uint32_t Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                           const void *NotifyContext, const EFI_GUID *EventGroup, EFI_EVENT *Event);
  EFI_STATUS CloseEvent(EFI_EVENT Event);

 private:
  // The name given to a notify function; null for one without a name.
  const std::string *NotifyName(EFI_EVENT_NOTIFY Function) const;
  EventRecord *FindEvent(EFI_EVENT Event);

  Trace &Trace_;
  FaultPlan &Faults_;
  EFI_BOOT_SERVICES BootServices_{};
  EFI_SYSTEM_TABLE SystemTable_{};
  std::vector<std::pair<EFI_GUID, void *>> Protocols_;
  std::vector<std::pair<EFI_EVENT_NOTIFY, std::string>> NotifyNames_;
  std::vector<EventRecord> Events_;
};

}  // namespace sim
