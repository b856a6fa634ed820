// Each SSDT request and its changes, told as names.
#include "SsdtAccount.h"

#include <algorithm>
#include <optional>

#include "AccountText.h"
#include "KelVrtPkg/Features/Thunderbolt/Dxe/KelVrtThunderboltRules.h"
#include "sim/SsdtKinds.h"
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
  // Reached only by a value none of the cases names, so the text put into a report is never a null
  // pointer.
  return "?";
}

namespace {

// Offset is signed because the searches below may start before the table. The negative test must
// come before the cast, which would turn a negative offset into a huge one. A name cut off by the
// table's end counts as no match.
bool NameAt(const std::vector<uint8_t> &Bytes, long Offset, uint32_t Name) {
  if (Offset < 0 || static_cast<size_t>(Offset) + 4 > Bytes.size()) return false;
  const uint8_t *At = Bytes.data() + Offset;
  return Signature32(static_cast<CHAR8>(At[0]), static_cast<CHAR8>(At[1]), static_cast<CHAR8>(At[2]),
                     static_cast<CHAR8>(At[3])) == Name;
}

// Checks no bounds: Offset must be one that NameAt accepted, so that four bytes are there.
std::string Text4(const std::vector<uint8_t> &Bytes, size_t Offset) { return textrules::FourCharText(&Bytes[Offset]); }

// Where the table declares M334 as a four-byte buffer, or nothing.
std::optional<long> M334Declaration(const std::vector<uint8_t> &Bytes) {
  // The name alone is not enough: the layout bytes must follow directly after its four characters,
  // so a mere reference to M334 is passed over. The first match wins.
  for (size_t S = 0; S + M334_DATA_OFFSET + sizeof M334_LAYOUT <= Bytes.size(); S++) {
    if (NameAt(Bytes, static_cast<long>(S), SSDT_NAME_M334) &&
        std::equal(std::begin(M334_LAYOUT), std::end(M334_LAYOUT), Bytes.begin() + static_cast<long>(S) + 4))
      return static_cast<long>(S);
  }
  return std::nullopt;
}

std::string HexBytes(const std::vector<uint8_t> &Bytes) {
  std::string Text;
  for (uint8_t X : Bytes) Text += Format("%02X", X);
  return Text;
}

// Each change to one table, told as the name it rewrote: the changes are
// applied in order to the unpatched table, so that a change of one byte of
// a name still shows the whole name before and after. Renames and M334's
// fill are counted as they are told.
void DescribePatches(const std::vector<uint8_t> &Original, const sim::PublishedSsdt &Table, SsdtRequest &Q) {
  std::vector<uint8_t> Live = Original;
  for (const sim::SsdtPatch &P : Table.Patches) {
    long O = P.Offset, N = static_cast<long>(P.After.size());
    std::optional<long> Name, M334;
    // Tries each four-byte window that covers the whole change. One byte changed at 0x102 gives
    // starts 0xFF to 0x102, four bytes at 0x100 give only 0x100, and a change longer than four
    // bytes gives none.
    for (long S = std::max(0L, O + N - 4); S <= O && !Name; S++) {
      for (const SSDT_PLACEHOLDER &Placeholder : SSDT_PLACEHOLDERS)
        if (Placeholder.Kind != SsdtPatchM334Bytes && NameAt(Live, S, Placeholder.Name)) Name = S;
    }
    // A change inside M334's data bytes: the name sits M334_DATA_OFFSET ahead.
    const long Data = static_cast<long>(M334_DATA_OFFSET), Size = static_cast<long>(sizeof M334_LAYOUT);
    // The same covering search for the data block: it must begin at or before the change and end
    // at or after it. S may be negative here, which NameAt refuses.
    for (long S = O + N - Data - Size; S <= O - Data && !Name && !M334; S++) {
      if (NameAt(Live, S, SSDT_NAME_M334)) M334 = S;
    }
    // Must be read before the copy below overwrites the name.
    std::string Old = Name ? Text4(Live, *Name) : "";
    // A change that would run past the end is not applied. Live keeps its size, so the offsets
    // found above stay valid.
    if (P.Offset + P.After.size() <= Live.size())
      std::copy(P.After.begin(), P.After.end(), Live.begin() + P.Offset);
    if (Name) {
      Q.Changes.push_back(Format("0x%04lX  %s -> %s", *Name, Old.c_str(), Text4(Live, *Name).c_str()));
      Q.Renamed++;
    } else if (M334) {
      // Read after the copy, so it shows the block with this change in it. Bytes 01 02 01 05 read
      // as PortTag 0x01, root port 02.1, bus 0x05.
      const uint8_t *B = Live.data() + *M334 + M334_DATA_OFFSET;
      Q.Changes.push_back(Format("0x%04lX  M334 filled %02X %02X %02X %02X: PortTag 0x%02X, root port %02X.%X, "
                                 "bus 0x%02X (the root port's secondary-bus register at ready-to-boot)",
                                 *M334, B[0], B[1], B[2], B[3], B[0], B[1], B[2], B[3]));
      Q.FilledM334 = true;
    } else {
      Q.Changes.push_back(
          Format("0x%04X  bytes %s -> %s", P.Offset, HexBytes(P.Before).c_str(), HexBytes(P.After).c_str()));
    }
  }
  // Overruns join Changes, so they count in the section's number of changes, but not in Renamed.
  for (uint32_t Overrun : Table.Overruns)
    Q.Changes.push_back(Format("0x%04X  WRITE PAST THE TABLE'S END (not published)", Overrun));
}

}  // namespace

// Gives one entry per request, in trace order. Each Table points into R.Ssdts, so R must outlive
// the result and its list must stay unchanged.
std::vector<SsdtRequest> ReadSsdtRequests(const sim::Board &B, const sim::RunResult &R, const RunFacts &F) {
  std::vector<SsdtRequest> Requests;
  size_t Next = 0;  // published tables, in the order of their requests
  for (const sim::TraceEvent &Request : F.AddSsdt) {
    SsdtRequest Q;
    Q.Guid = Request.HasGuid ? textrules::GuidText(Request.Guid) : "(null GUID)";
    Q.Status = textrules::StatusText(Request.Status);
    if (Request.HasGuid) Q.Kind = sim::SsdtKindOfGuid(Request.Guid);
    Q.FileAbsent = Q.Kind && Request.Status == EFI_NOT_FOUND && sim::SsdtFileAbsent(B, *Q.Kind);
    // Only a successful request takes a published table. With success, Not Found, success and two
    // tables, the first gets table 0, the second none, the third table 1.
    if (Request.Status == EFI_SUCCESS && Next < R.Ssdts.size()) Q.Table = &R.Ssdts[Next++];
    // A hang while its names were offered: the table never got in.
    if (Request.Status == EFI_SUCCESS && Q.Table == nullptr && R.Stopped) Q.Status = "the run stopped while it was installed";
    if (Q.Table != nullptr) {
      std::vector<uint8_t> Original = sim::SsdtBytesOf(B, Q.Table->Kind);
      Q.DeclaresM334 = M334Declaration(Original).has_value();
      DescribePatches(Original, *Q.Table, Q);
    }
    Requests.push_back(std::move(Q));
  }
  return Requests;
}

// Success is recognised by its text, since the request keeps no status code. The wording for a
// stopped run differs from it and so gets no "published nothing".
std::string RefusedText(const SsdtRequest &Q) {
  std::string What = Q.Kind ? std::string(KindLabel(*Q.Kind)) + " SSDT" : std::string("the table");
  return What + " not installed: AddSsdtTable returned " + Q.Status +
         (Q.Status == textrules::StatusText(EFI_SUCCESS) ? " and published nothing" : "") +
         (Q.FileAbsent ? ", as the firmware holds no such file (the board's ssdt entry is null)" : "");
}

// With no requests it returns early, and HeldBack.NotInstalled is not printed. M334Reasons is
// matched to Requests by index, and a shorter list is accepted.
std::string SsdtSection(const std::vector<SsdtRequest> &Requests, const SsdtsHeldBack &HeldBack) {
  std::string Out = "\nSSDTs\n";
  if (Requests.empty())
    return Out + "  none requested" + (HeldBack.NoneReason.empty() ? "" : ": " + HeldBack.NoneReason) + "\n";
  for (size_t I = 0; I < Requests.size(); I++) {
    const SsdtRequest &Q = Requests[I];
    if (Q.Table == nullptr) {
      Out += "  " + Q.Guid + "  " + RefusedText(Q) + "\n";
      continue;
    }
    // The width of 11 fits "Thunderbolt" and "query event" exactly; a longer label would push the
    // byte counts out of line.
    Out += "  " + Q.Guid + Format("  %-11s %4zu bytes, %zu %s\n", KindLabel(Q.Table->Kind), Q.Table->Bytes.size(),
                                  Q.Changes.size(), Q.Changes.size() == 1 ? "change" : "changes");
    for (const std::string &Line : Q.Changes) Out += "    " + Line + "\n";
    if (I < HeldBack.M334Reasons.size() && !HeldBack.M334Reasons[I].empty())
      Out += "    M334 not filled: " + HeldBack.M334Reasons[I] + "\n";
  }
  for (const std::string &Line : HeldBack.NotInstalled) Out += "  " + Line + "\n";
  return Out;
}

}  // namespace tbsim
