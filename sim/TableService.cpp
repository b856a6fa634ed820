// The platform table service of the model: every member call is traced.
#include "sim/TableService.h"

#include <cstring>

#include "KelVrtPkg/Features/Thunderbolt/Dxe/KelVrtThunderboltDxe.h"
#include "acpi/AcpiTableChecksum.h"
#include "acpi/walker/AmlNameWalker.h"
#include "textrules/TextRules.h"

namespace sim {

namespace {

// Backs the table of C-style functions a driver calls with one modelled board. The plain functions
// carry no service pointer, so each forwards to the service held in mActiveService; MakeActive
// must run before the first call through the table, because the pointer is not checked. Members
// answer from the board, the config space or the tables built at construction, and record the call
// in the trace. Loading an SSDT takes the longest path: the table's names are located, offered one
// by one to the driver's callback in a working copy, and the patched result is kept with its
// changes.
TableService *mActiveService = nullptr;

VOID EFIAPI ModelIoWrite8(UINT16 Port, UINT8 Value) { mActiveService->IoWrite8(Port, Value); }
UINT8 EFIAPI ModelMmioRead8(UINT32 Address) { return mActiveService->MmioRead8(Address); }
UINT32 EFIAPI ModelMmioRead32(UINT32 Address) { return mActiveService->MmioRead32(Address); }
VOID EFIAPI ModelMmioWrite8(UINT32 Address, UINT8 Value) { mActiveService->MmioWrite8(Address, Value); }
VOID EFIAPI ModelMmioWrite32(UINT32 Address, UINT32 Value) { mActiveService->MmioWrite32(Address, Value); }
// The protocol pointer is ignored here and in the functions below that take one: the active
// service answers, even if the caller passes another service's table.
UINT8 EFIAPI ModelPciRead8(KEL_VRT_TABLE_PROTOCOL *, UINT16 Bus, UINT8 Device, UINT8 Function, UINT16 Register) {
  return mActiveService->PciRead8(Bus, Device, Function, Register);
}
VOID EFIAPI ModelPostCode(UINT32 Code) { mActiveService->PostCode(Code); }
UINT32 EFIAPI ModelByteToHexAscii(UINT8 Value) { return mActiveService->ByteToHexAscii(Value); }
VOID EFIAPI ModelSetGpio(KEL_VRT_TABLE_PROTOCOL *, UINT32 Pin, UINT8 Level) { mActiveService->SetGpio(Pin, Level); }
VOID EFIAPI ModelStall(KEL_VRT_TABLE_PROTOCOL *, UINT32 Microseconds) { mActiveService->Stall(Microseconds); }
UINT8 EFIAPI ModelEventPinToGpe(KEL_VRT_TABLE_PROTOCOL *, UINT8 Pin) { return mActiveService->EventPinToGpe(Pin); }
UINT32 EFIAPI ModelRootPortAslName(KEL_VRT_TABLE_PROTOCOL *, UINT8 Device, UINT8 Function) {
  return mActiveService->RootPortAslName(Device, Function);
}
VOID *EFIAPI ModelGetTablePtr(KEL_VRT_TABLE_PROTOCOL *, UINT32 Signature) {
  return mActiveService->GetTablePtr(Signature);
}
EFI_STATUS EFIAPI ModelAddSsdtTable(KEL_VRT_TABLE_PROTOCOL *, const EFI_GUID *File, UINT64 Reserved,
                                    KEL_VRT_SSDT_CALLBACK Callback, VOID *Context) {
  return mActiveService->AddSsdtTable(File, Reserved, Callback, Context);
}

std::string HexBytes(const uint8_t *Bytes, size_t Count) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string Text;
  for (size_t I = 0; I < Count; I++) {
    Text += kDigits[Bytes[I] >> 4];
    Text += kDigits[Bytes[I] & 0xF];
  }
  return Text;
}

TraceEvent GuidOrNull(const EFI_GUID *Guid) {
  return Guid != nullptr ? TraceEvent(GuidToString(*Guid)) : TraceEvent(nullptr);
}

// Context must be the vector of offsets that AddSsdtTable hands to the walk; offsets keep the
// order in which they are reported.
VOID CollectOffset(VOID *Context, UINTN Offset) {
  static_cast<std::vector<size_t> *>(Context)->push_back(Offset);
}

}  // namespace

// A board entry whose Aml is empty counts as absent and falls back to the built-in table. The
// result is a copy, so patching it leaves the board unchanged.
std::vector<uint8_t> SsdtBytesOf(const Board &B, SsdtKind Kind) {
  auto File = B.Ssdt.find(Kind);
  if (File != B.Ssdt.end() && !File->second.Aml.empty()) {
    return File->second.Aml;
  }
  return BuiltinSsdtAml(Kind);
}

void FixAcpiChecksum(std::vector<uint8_t> &Table) { SetAcpiTableChecksum(Table.data(), Table.size()); }

// Board, trace, fault plan and config space are held by reference and must outlive the service.
// Interface_ points into this object's own Tables_, so a member-wise copy would point at the wrong
// tables. Construction does not activate the service.
TableService::TableService(const Board &B, Trace &TraceLog, FaultPlan &Faults, PciConfigSpace &Pci)
    : Board_(B), Trace_(TraceLog), Faults_(Faults), Pci_(Pci), Tables_(BuildPlatformTables(B)) {
  Interface_.MainTable = &Tables_.Main;
  Interface_.IoWrite8 = ModelIoWrite8;
  Interface_.MmioRead8 = ModelMmioRead8;
  Interface_.MmioRead32 = ModelMmioRead32;
  Interface_.MmioWrite8 = ModelMmioWrite8;
  Interface_.MmioWrite32 = ModelMmioWrite32;
  Interface_.PciRead8 = ModelPciRead8;
  Interface_.PostCode = ModelPostCode;
  Interface_.ByteToHexAscii = ModelByteToHexAscii;
  Interface_.SetGpio = ModelSetGpio;
  Interface_.Stall = ModelStall;
  Interface_.EventPinToGpe = ModelEventPinToGpe;
  Interface_.RootPortAslName = ModelRootPortAslName;
  Interface_.GetTablePtr = ModelGetTablePtr;
  Interface_.AddSsdtTable = ModelAddSsdtTable;
}

// Keeps mActiveService from pointing at a destroyed service.
TableService::~TableService() { MakeInactive(); }

void TableService::MakeActive() { mActiveService = this; }

void TableService::MakeInactive() {
  // Only the current service clears the pointer: if A is active, then B is activated and A is
  // destroyed, B stays active.
  if (mActiveService == this) {
    mActiveService = nullptr;
  }
}

void TableService::IoWrite8(uint16_t Port, uint8_t Value) {
  IoWrites_.push_back({Port, Value});
  Trace_.Add({{"op", "IoWrite8"}, {"port", Port}, {"value", Value}});
}

uint8_t TableService::MmioRead8(uint32_t Address) {
  uint8_t Value = Pci_.MmioRead8(Tables_.Main.PcieMmioBase, Address);
  Trace_.Add({{"op", "MmioRead8"}, {"address", Address}, {"value", Value}});
  return Value;
}

uint32_t TableService::MmioRead32(uint32_t Address) {
  uint32_t Value = Pci_.MmioRead32(Tables_.Main.PcieMmioBase, Address);
  Trace_.Add({{"op", "MmioRead32"}, {"address", Address}, {"value", Value}});
  return Value;
}

void TableService::MmioWrite8(uint32_t Address, uint8_t Value) {
  Pci_.MmioWrite8(Tables_.Main.PcieMmioBase, Address, Value);
  Trace_.Add({{"op", "MmioWrite8"}, {"address", Address}, {"value", Value}});
}

void TableService::MmioWrite32(uint32_t Address, uint32_t Value) {
  Pci_.MmioWrite32(Tables_.Main.PcieMmioBase, Address, Value);
  Trace_.Add({{"op", "MmioWrite32"}, {"address", Address}, {"value", Value}});
}

uint8_t TableService::PciRead8(uint16_t Bus, uint8_t Device, uint8_t Function, uint16_t Register) {
  uint8_t Value = 0xFF;
  if (Bus <= 0xFF && Device <= 31 && Function <= 7 && Register < kConfigSpaceSize) {
    Value = Pci_.Read8({Bus, Device, Function}, Register);
  }
  Trace_.Add({{"op", "PciRead8"},
              {"bus", Bus},
              {"device", Device},
              {"function", Function},
              {"register", Register},
              {"value", Value}});
  return Value;
}

void TableService::PostCode(uint32_t Code) {
  PostCodes_.push_back(Code);
  Trace_.Add({{"op", "PostCode"}, {"code", Code}});
}

uint32_t TableService::ByteToHexAscii(uint8_t Value) {
  uint32_t Result = ByteToHexAsciiValue(Value);
  Trace_.Add({{"op", "ByteToHexAscii"}, {"byte", Value}, {"value", Result}});
  return Result;
}

void TableService::SetGpio(uint32_t Pin, uint8_t Level) {
  GpioCalls_.push_back({Pin, Level});
  Trace_.Add({{"op", "SetGpio"}, {"pin", Pin}, {"level", Level}});
}

void TableService::Stall(uint32_t Microseconds) {
  Stalls_.push_back(Microseconds);
  Trace_.Add({{"op", "Stall"}, {"microseconds", Microseconds}});
}

uint8_t TableService::EventPinToGpe(uint8_t Pin) {
  auto Mapped = Board_.EventPinToGpe.find(Pin);
  uint8_t Value = Mapped != Board_.EventPinToGpe.end() ? Mapped->second : Pin;
  Trace_.Add({{"op", "EventPinToGpe"}, {"pin", Pin}, {"value", Value}});
  return Value;
}

uint32_t TableService::RootPortAslName(uint8_t Device, uint8_t Function) {
  uint32_t Value = Board_.RootPortAslName;
  Trace_.Add({{"op", "RootPortAslName"}, {"device", Device}, {"function", Function}, {"value", Value}});
  return Value;
}

void *TableService::GetTablePtr(uint32_t Signature) {
  void *Table = nullptr;
  if (Signature == THUNDERBOLT_TABLE_SIGNATURE && Tables_.Thunderbolt) {
    Table = &*Tables_.Thunderbolt;
  } else if (Signature == MULTI_BRIDGE_TABLE_SIGNATURE && Tables_.MultiBridge) {
    Table = &*Tables_.MultiBridge;
  } else if (Signature == THUNDERBOLT_AUX_TABLE_SIGNATURE && Tables_.Aux) {
    Table = &*Tables_.Aux;
  }
  Trace_.Add({{"op", "GetTablePtr"}, {"signature", textrules::FourCharText(Signature)}, {"found", Table != nullptr}});
  return Table;
}

EFI_STATUS TableService::AddSsdtTable(const EFI_GUID *File, uint64_t Reserved, KEL_VRT_SSDT_CALLBACK Callback,
                                      void *Context) {
  (void)Reserved;
  std::optional<EFI_STATUS> Fault = Faults_.OnAddSsdtTable();
  std::optional<SsdtKind> Kind;
  if (File != nullptr) Kind = SsdtKindOfGuid(*File);
  std::vector<uint8_t> Original;
  std::vector<size_t> Offsets;
  EFI_STATUS Status = EFI_SUCCESS;
  if (Fault.has_value()) {
    Status = *Fault;
  } else if (File == nullptr) {
    Status = EFI_INVALID_PARAMETER;
  } else if (!Kind.has_value()) {
    Status = EFI_NOT_FOUND;
  } else {
    // The walk reads an unchanged copy, so its offers are known before the
    // callback sees any of them.
    Original = SsdtBytesOf(Board_, *Kind);
    Status = AmlWalkNames(Original.data(), Original.size(), CollectOffset, &Offsets);
  }
  Trace_.Add({{"op", "AddSsdtTable"}, {"guid", GuidOrNull(File)}, {"status", StatusToString(Status)}});
  // A failing call does nothing else, whatever status the board gave it.
  if (Fault.has_value() || Status != EFI_SUCCESS) {
    return Status;
  }

  PublishedSsdt Out;
  Out.Guid = *File;
  Out.Kind = *Kind;
  std::vector<uint8_t> Live = Original;
  Live.resize(Original.size() + kSsdtGuardBytes, kSsdtGuardFill);
  if (Callback != nullptr) {
    OfferNames(*File, Live, Original.size(), Offsets, Callback, Context, Out);
  }
  Live.resize(Original.size());
  FixAcpiChecksum(Live);
  Out.Bytes = std::move(Live);
  Published_.push_back(std::move(Out));
  return EFI_SUCCESS;
}

// Each name is offered in the live buffer; after each call the table and its
// guard bytes are compared with what they were before that call.
void TableService::OfferNames(const EFI_GUID &File, std::vector<uint8_t> &Live, size_t Length,
                              const std::vector<size_t> &Offsets, KEL_VRT_SSDT_CALLBACK Callback, void *Context,
                              PublishedSsdt &Out) {
  std::string Guid = GuidToString(File);
  std::vector<uint8_t> Before;
  for (size_t Offset : Offsets) {
    if (Offset >= Length) {
      continue;
    }
    Before = Live;
    Callback(nullptr, &Live[Offset], Context);

    size_t First = Length;
    size_t Last = 0;
    for (size_t I = 0; I < Length; I++) {
      if (Live[I] != Before[I]) {
        First = First == Length ? I : First;
        Last = I;
      }
    }
    if (First != Length) {
      SsdtPatch Patch;
      Patch.Offset = static_cast<uint32_t>(First);
      Patch.Before.assign(Before.begin() + First, Before.begin() + Last + 1);
      Patch.After.assign(Live.begin() + First, Live.begin() + Last + 1);
      Trace_.Add({{"op", "SsdtWrite"},
                  {"guid", Guid},
                  {"offset", Patch.Offset},
                  {"before", HexBytes(Patch.Before.data(), Patch.Before.size())},
                  {"after", HexBytes(Patch.After.data(), Patch.After.size())}});
      Out.Patches.push_back(std::move(Patch));
    }

    for (size_t I = Length; I < Live.size(); I++) {
      if (Live[I] != kSsdtGuardFill) {
        Out.Overruns.push_back(static_cast<uint32_t>(I));
        Trace_.Add({{"op", "SsdtOverrun"}, {"guid", Guid}, {"offset", I}});
        std::fill(Live.begin() + Length, Live.end(), kSsdtGuardFill);
        break;
      }
    }
  }
}

}  // namespace sim
