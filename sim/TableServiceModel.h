// The model's platform table service: the member table the driver calls, the
// platform tables built from the board, and SSDT loading with name offers.
#pragma once
#include <cstdint>
#include <optional>
#include <vector>

#include "Protocol/KelVrtTable.h"
#include "sim/Board.h"
#include "sim/Faults.h"
#include "sim/PciConfigSpace.h"
#include "sim/PlatformTableLayout.h"
#include "sim/SsdtKinds.h"
#include "sim/Trace.h"

namespace sim {

// One callback call that changed table bytes: the span from the first to the
// last changed byte.
struct SsdtPatch {
  uint32_t Offset = 0;
  std::vector<uint8_t> Before;
  std::vector<uint8_t> After;
};

struct PublishedSsdt {
  EFI_GUID Guid{};
  SsdtKind Kind = SsdtKind::Thunderbolt;
  std::vector<uint8_t> Bytes;  // as published, checksum valid
  std::vector<SsdtPatch> Patches;
  std::vector<uint32_t> Overruns;  // offsets of the first byte written past the end
};

constexpr size_t kSsdtGuardBytes = 16;
constexpr uint8_t kSsdtGuardFill = 0xA5;

// Whether the board's firmware holds no file of that kind (its ssdt entry is null).
bool SsdtFileAbsent(const Board &B, SsdtKind Kind);
// The board's table of that kind, or the built-in one when it has none.
std::vector<uint8_t> SsdtBytesOf(const Board &B, SsdtKind Kind);
// Byte 9 such that all bytes sum to 0 modulo 256.
void FixAcpiChecksum(std::vector<uint8_t> &Table);

class TableService {
 public:
  TableService(const Board &B, Trace &TraceLog, FaultPlan &Faults, PciConfigSpace &Pci);
  TableService(const TableService &) = delete;
  TableService &operator=(const TableService &) = delete;
  ~TableService();

  // The member table's functions reach this service while it is active.
  void MakeActive();
  void MakeInactive();

  KEL_VRT_TABLE_PROTOCOL *Interface() { return &Interface_; }
  const PLATFORM_MAIN_TABLE &MainTable() const { return Tables_.Main; }
  // The tables as they stand (the driver writes into them); null when the
  // board has none.
  const THUNDERBOLT_TABLE *ThunderboltTable() const { return Tables_.ThunderboltTable(); }
  const MULTI_BRIDGE_TABLE *MultiBridgeTable() const { return Tables_.MultiBridgeTable(); }
  const THUNDERBOLT_AUX_TABLE *AuxTable() const { return Tables_.AuxTable(); }

  const std::vector<PublishedSsdt> &Published() const { return Published_; }

  // The members, as the member table's functions call them.
  void IoWrite8(uint16_t Port, uint8_t Value);
  uint8_t MmioRead8(uint32_t Address);
  uint32_t MmioRead32(uint32_t Address);
  void MmioWrite8(uint32_t Address, uint8_t Value);
  void MmioWrite32(uint32_t Address, uint32_t Value);
  uint8_t PciRead8(uint16_t Bus, uint8_t Device, uint8_t Function, uint16_t Register);
  void PostCode(uint32_t Code);
  uint32_t ByteToHexAscii(uint8_t Value);
  void SetGpio(uint32_t Pin, uint8_t Level);
  void Stall(uint32_t Microseconds);
  uint8_t EventPinToGpe(uint8_t Pin);
  uint32_t RootPortAslName(uint8_t Device, uint8_t Function);
  void *GetTablePtr(uint32_t Signature);
  EFI_STATUS AddSsdtTable(const EFI_GUID *File, uint64_t Reserved, KEL_VRT_SSDT_CALLBACK Callback, void *Context);

 private:
  void OfferNames(const EFI_GUID &File, std::vector<uint8_t> &Live, size_t Length,
                  const std::vector<size_t> &Offsets, KEL_VRT_SSDT_CALLBACK Callback, void *Context,
                  PublishedSsdt &Out);

  const Board &Board_;
  Trace &Trace_;
  FaultPlan &Faults_;
  PciConfigSpace &Pci_;

  KEL_VRT_TABLE_PROTOCOL Interface_{};
  PlatformTables Tables_;

  std::vector<PublishedSsdt> Published_;
};

}  // namespace sim
