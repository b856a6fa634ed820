// Each SSDT request and its changes, told as names.
#include "SsdtAccount.h"

#include <algorithm>
#include <optional>

#include "AccountText.h"
#include "KelVrtPkg/Features/Thunderbolt/Dxe/KelVrtThunderboltRules.h"
#include "sim/TableServiceModel.h"
#include "sim/TextRules.h"
#include "sim/Trace.h"

namespace tbsim {

const char *KindLabel(sim::SsdtKind Kind) {
  switch (Kind) {
    case sim::SsdtKind::Thunderbolt:
      return "Thunderbolt";
    case sim::SsdtKind::QEvent:
      return "query event";
    case sim::SsdtKind::Rtd3:
      return "runtime D3";
  }
  return "?";
}

namespace {

bool NameAt(const std::vector<uint8_t> &Bytes, long Offset, uint32_t Name) {
  if (Offset < 0 || static_cast<size_t>(Offset) + 4 > Bytes.size()) return false;
  const uint8_t *At = Bytes.data() + Offset;
  return Signature32(static_cast<CHAR8>(At[0]), static_cast<CHAR8>(At[1]), static_cast<CHAR8>(At[2]),
                     static_cast<CHAR8>(At[3])) == Name;
}

std::string Text4(const std::vector<uint8_t> &Bytes, size_t Offset) { return textrules::FourCharText(&Bytes[Offset]); }

// Each change to one table, told as the name it rewrote: the changes are
// applied in order to the unpatched table, so that a change of one byte of
// a name still shows the whole name before and after.
std::vector<std::string> DescribePatches(const std::vector<uint8_t> &Original, const sim::PublishedSsdt &Table) {
  std::vector<uint8_t> Live = Original;
  std::vector<std::string> Lines;
  for (const sim::SsdtPatch &P : Table.Patches) {
    long O = P.Offset, N = static_cast<long>(P.After.size());
    std::optional<long> Name, M334;
    for (long S = std::max(0L, O + N - 4); S <= O && !Name; S++) {
      for (const SSDT_PLACEHOLDER &Placeholder : SSDT_PLACEHOLDERS)
        if (Placeholder.Kind != SsdtPatchM334Bytes && NameAt(Live, S, Placeholder.Name)) Name = S;
    }
    // A change inside M334's data bytes: the name sits M334_DATA_OFFSET ahead.
    const long Data = static_cast<long>(M334_DATA_OFFSET), Size = static_cast<long>(sizeof M334_LAYOUT);
    for (long S = O + N - Data - Size; S <= O - Data && !Name && !M334; S++) {
      if (NameAt(Live, S, SSDT_NAME_M334)) M334 = S;
    }
    std::string Old = Name ? Text4(Live, *Name) : "";
    if (P.Offset + P.After.size() <= Live.size())
      std::copy(P.After.begin(), P.After.end(), Live.begin() + P.Offset);
    if (Name) {
      Lines.push_back(Format("0x%04lX  %s -> %s", *Name, Old.c_str(), Text4(Live, *Name).c_str()));
    } else if (M334) {
      const uint8_t *B = Live.data() + *M334 + M334_DATA_OFFSET;
      Lines.push_back(Format("0x%04lX  M334 bytes %02X %02X %02X %02X (port tag, device, function, bus)", *M334,
                             B[0], B[1], B[2], B[3]));
    } else {
      std::string Before, After;
      for (uint8_t X : P.Before) Before += Format("%02X", X);
      for (uint8_t X : P.After) After += Format("%02X", X);
      Lines.push_back(Format("0x%04X  bytes %s -> %s", P.Offset, Before.c_str(), After.c_str()));
    }
  }
  for (uint32_t Overrun : Table.Overruns)
    Lines.push_back(Format("0x%04X  WRITE PAST THE TABLE'S END (not published)", Overrun));
  return Lines;
}

}  // namespace

std::vector<SsdtRequest> ReadSsdtRequests(const sim::Board &B, const sim::RunResult &R, const RunFacts &F) {
  std::vector<SsdtRequest> Requests;
  size_t Next = 0;  // published tables, in the order of their requests
  for (const sim::TraceEvent &Request : F.AddSsdt) {
    SsdtRequest Q;
    Q.Guid = Request.HasGuid ? textrules::GuidText(Request.Guid) : "(null GUID)";
    Q.Status = textrules::StatusText(Request.Status);
    if (Request.Status == EFI_SUCCESS && Next < R.Ssdts.size()) Q.Table = &R.Ssdts[Next++];
    // A hang while its names were offered: the table never got in.
    if (Request.Status == EFI_SUCCESS && Q.Table == nullptr && R.Stopped) Q.Status = "the run stopped while it was installed";
    if (Q.Table != nullptr) {
      Q.Changes = DescribePatches(sim::SsdtBytesOf(B, Q.Table->Kind), *Q.Table);
      Q.Renamed = static_cast<unsigned>(std::count_if(Q.Changes.begin(), Q.Changes.end(), [](const std::string &L) {
        return L.find(" -> ") != std::string::npos && L.find(" bytes ") == std::string::npos;
      }));
      Q.FilledM334 = std::any_of(Q.Changes.begin(), Q.Changes.end(),
                                 [](const std::string &L) { return L.find("M334 bytes") != std::string::npos; });
    }
    Requests.push_back(std::move(Q));
  }
  return Requests;
}

std::string SsdtSection(const std::vector<SsdtRequest> &Requests) {
  std::string Out = "\nSSDTs\n";
  if (Requests.empty()) return Out + "  none requested\n";
  for (const SsdtRequest &Q : Requests) {
    if (Q.Table == nullptr) {
      Out += "  " + Q.Guid + "  not installed: " + Q.Status + "\n";
      continue;
    }
    Out += "  " + Q.Guid + Format("  %-11s %4zu bytes, %zu %s\n", KindLabel(Q.Table->Kind), Q.Table->Bytes.size(),
                                  Q.Changes.size(), Q.Changes.size() == 1 ? "change" : "changes");
    for (const std::string &Line : Q.Changes) Out += "    " + Line + "\n";
  }
  return Out;
}

}  // namespace tbsim
