// The platform table service of the model: every member call is traced.
#include "sim/TableServiceModel.h"

#include <cstring>

#include "KelVrtPkg/Library/KelVrtAmlLib/AcpiTableChecksum.h"
#include "KelVrtPkg/Library/KelVrtAmlLib/AmlNameWalker.h"
#include "sim/TextRules.h"

namespace sim {

namespace {

TableService *mActiveService = nullptr;

VOID EFIAPI ModelIoWrite8(UINT16 Port, UINT8 Value) { mActiveService->IoWrite8(Port, Value); }
UINT8 EFIAPI ModelMmioRead8(UINT32 Address) { return mActiveService->MmioRead8(Address); }
UINT32 EFIAPI ModelMmioRead32(UINT32 Address) { return mActiveService->MmioRead32(Address); }
VOID EFIAPI ModelMmioWrite8(UINT32 Address, UINT8 Value) { mActiveService->MmioWrite8(Address, Value); }
VOID EFIAPI ModelMmioWrite32(UINT32 Address, UINT32 Value) { mActiveService->MmioWrite32(Address, Value); }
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

VOID CollectOffset(VOID *Context, UINTN Offset) {
  static_cast<std::vector<size_t> *>(Context)->push_back(Offset);
}

}  // namespace

bool SsdtFileAbsent(const Board &B, SsdtKind Kind) {
  auto File = B.Ssdt.find(Kind);
  return File != B.Ssdt.end() && File->second.Absent;
}

std::vector<uint8_t> SsdtBytesOf(const Board &B, SsdtKind Kind) {
  auto File = B.Ssdt.find(Kind);
  if (File != B.Ssdt.end() && !File->second.Aml.empty()) {
    return File->second.Aml;
  }
  return BuiltinSsdtAml(Kind);
}

void FixAcpiChecksum(std::vector<uint8_t> &Table) { SetAcpiTableChecksum(Table.data(), Table.size()); }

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

TableService::~TableService() { MakeInactive(); }

void TableService::MakeActive() { mActiveService = this; }

void TableService::MakeInactive() {
  if (mActiveService == this) {
    mActiveService = nullptr;
  }
}

void TableService::IoWrite8(uint16_t Port, uint8_t Value) {
  Trace_.AddPortAccess(TraceOp::IoWrite8, Port, Value);
}

uint8_t TableService::MmioRead8(uint32_t Address) {
  uint8_t Value = Pci_.MmioRead8(Tables_.Main.PcieMmioBase, Address);
  Trace_.AddMmio(TraceOp::MmioRead8, Address, Value);
  return Value;
}

uint32_t TableService::MmioRead32(uint32_t Address) {
  uint32_t Value = Pci_.MmioRead32(Tables_.Main.PcieMmioBase, Address);
  Trace_.AddMmio(TraceOp::MmioRead32, Address, Value);
  return Value;
}

void TableService::MmioWrite8(uint32_t Address, uint8_t Value) {
  Pci_.MmioWrite8(Tables_.Main.PcieMmioBase, Address, Value);
  Trace_.AddMmio(TraceOp::MmioWrite8, Address, Value);
}

void TableService::MmioWrite32(uint32_t Address, uint32_t Value) {
  Pci_.MmioWrite32(Tables_.Main.PcieMmioBase, Address, Value);
  Trace_.AddMmio(TraceOp::MmioWrite32, Address, Value);
}

uint8_t TableService::PciRead8(uint16_t Bus, uint8_t Device, uint8_t Function, uint16_t Register) {
  uint8_t Value = 0xFF;
  if (Bus <= 0xFF && Device <= 31 && Function <= 7 && Register < kConfigSpaceSize) {
    Value = Pci_.Read8({Bus, Device, Function}, Register);
  }
  TraceEvent Line(TraceOp::PciRead8);
  Line.Device = Device;
  Line.Function = Function;
  Line.Bus = Bus;
  Line.Register = Register;
  Line.Value = Value;
  Trace_.Add(std::move(Line));
  return Value;
}

void TableService::PostCode(uint32_t Code) {
  TraceEvent Line(TraceOp::PostCode);
  Line.Code = Code;
  Trace_.Add(std::move(Line));
}

uint32_t TableService::ByteToHexAscii(uint8_t Value) {
  uint32_t Result = ByteToHexAsciiValue(Value);
  TraceEvent Line(TraceOp::ByteToHexAscii);
  Line.Byte = Value;
  Line.Value = Result;
  Trace_.Add(std::move(Line));
  return Result;
}

void TableService::SetGpio(uint32_t Pin, uint8_t Level) {
  TraceEvent Line(TraceOp::SetGpio);
  Line.Pin = Pin;
  Line.Level = Level;
  Trace_.Add(std::move(Line));
}

void TableService::Stall(uint32_t Microseconds) {
  TraceEvent Line(TraceOp::Stall);
  Line.Microseconds = Microseconds;
  Trace_.Add(std::move(Line));
}

uint8_t TableService::EventPinToGpe(uint8_t Pin) {
  auto Mapped = Board_.EventPinToGpe.find(Pin);
  uint8_t Value = Mapped != Board_.EventPinToGpe.end() ? Mapped->second : Pin;
  TraceEvent Line(TraceOp::EventPinToGpe);
  Line.Value = Value;
  Line.Pin = Pin;
  Trace_.Add(std::move(Line));
  return Value;
}

uint32_t TableService::RootPortAslName(uint8_t Device, uint8_t Function) {
  uint32_t Value = Board_.RootPortAslName;
  TraceEvent Line(TraceOp::RootPortAslName);
  Line.Device = Device;
  Line.Function = Function;
  Line.Value = Value;
  Trace_.Add(std::move(Line));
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
  TraceEvent Line(TraceOp::GetTablePtr);
  Line.Found = Table != nullptr;
  Line.Text = textrules::FourCharText(Signature);
  Trace_.Add(std::move(Line));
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
  } else if (!Kind.has_value() || SsdtFileAbsent(Board_, *Kind)) {
    Status = EFI_NOT_FOUND;
  } else {
    // The walk reads an unchanged copy, so its offers are known before the
    // callback sees any of them.
    Original = SsdtBytesOf(Board_, *Kind);
    Status = AmlWalkNames(Original.data(), Original.size(), CollectOffset, &Offsets);
  }
  TraceEvent Line(TraceOp::AddSsdtTable);
  Line.Status = Status;
  Line.WithGuid(File);
  Trace_.Add(std::move(Line));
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
      TraceEvent Line(TraceOp::SsdtWrite);
      Line.Offset = Patch.Offset;
      Line.Before = Patch.Before;
      Line.After = Patch.After;
      Line.WithGuid(&File);
      Trace_.Add(std::move(Line));
      Out.Patches.push_back(std::move(Patch));
    }

    for (size_t I = Length; I < Live.size(); I++) {
      if (Live[I] != kSsdtGuardFill) {
        Out.Overruns.push_back(static_cast<uint32_t>(I));
        TraceEvent Line(TraceOp::SsdtOverrun);
        Line.Offset = I;
        Line.WithGuid(&File);
        Trace_.Add(std::move(Line));
        std::fill(Live.begin() + Length, Live.end(), kSsdtGuardFill);
        break;
      }
    }
  }
}

}  // namespace sim
