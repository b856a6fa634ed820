// The CMOS bank input and the breadcrumb decoder, with a GUID
// cross-reference. The input is a bank (image or hex dump), optionally
// followed by "\n%%xref\n" and a cross-reference file. Only InputError may
// be thrown; a bank read is decoded, checked for torn records, matched, and
// written back as a hex dump that must read back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "FuzzCheck.h"
#include "tools/breadcrumbdecoder/BreadcrumbDecode.h"
#include "tools/tbcrumbs/BankInput.h"
#include "tools/tbcrumbs/GuidXref.h"

namespace {

// Splits the input at this mark, parses the optional cross-reference first and then the bank, and
// checks each result against what must hold for it. A refused bank ends the run, while a refused
// cross-reference only skips the matching. The bytes of the loaded bank feed both the round trip
// through AsHexDump and the decoding, whose records are then matched one by one.
const char kXrefMark[] = "\n%%xref\n";

// Writes 16 bytes to a line behind a two-digit hex offset, so the second line starts with "10:".
std::string AsHexDump(const crumbs::Bank &Bytes) {
  std::string Text;
  char Piece[8];
  for (size_t I = 0; I < Bytes.size(); I++) {
    if (I % 16 == 0) {
      std::snprintf(Piece, sizeof Piece, "%02zx:", I);
      Text += Piece;
    }
    std::snprintf(Piece, sizeof Piece, " %02x", Bytes[I]);
    Text += Piece;
    if (I % 16 == 15) Text += "\n";
  }
  return Text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  std::string Input(reinterpret_cast<const char *>(Data), Size);
  size_t Mark = Input.find(kXrefMark);
  // Without a mark, Mark is npos and substr takes the whole input as the bank.
  std::string BankText = Input.substr(0, Mark);
  std::optional<crumbs::GuidXref> Xref;
  if (Mark != std::string::npos) {
    try {
      // sizeof counts the terminating NUL, so one less steps over exactly the mark's 8 characters.
      Xref = crumbs::GuidXref::Parse(Input.substr(Mark + sizeof kXrefMark - 1), "fuzz.xref");
    } catch (const crumbs::InputError &) {
    }
  }
  crumbs::LoadedBank Loaded;
  try {
    Loaded = crumbs::ParseBank(BankText, "fuzz.cmos");
  } catch (const crumbs::InputError &) {
    return 0;
  }
  if (Loaded.Form == crumbs::BankForm::Image) {
    fuzzcheck::Check(BankText.size() == 256 && std::equal(Loaded.Bytes.begin(), Loaded.Bytes.end(),
                                                          reinterpret_cast<const uint8_t *>(BankText.data())),
                     "a 256-byte image is not read byte for byte");
  }
  // Stands outside the try block on purpose of the check: an InputError for this dump escapes and
  // counts as a failure.
  crumbs::LoadedBank Again = crumbs::ParseBank(AsHexDump(Loaded.Bytes), "again");
  fuzzcheck::Check(Again.Bytes == Loaded.Bytes, "the bank written as a hex dump reads back differently");

  crumbs::BreadcrumbArea Area = crumbs::DecodeBank(Loaded.Bytes);
  fuzzcheck::Check(Area.History.size() <= 3, "more than three earlier boots");
  // Stays an empty function when there is no cross-reference, and is passed on that way.
  std::function<bool(const crumbs::GuidKey &)> Known;
  if (Xref) Known = [&](const crumbs::GuidKey &Key) { return !Xref->Match(Key).empty(); };
  for (const crumbs::TornFlag &Flag : crumbs::TornStateFlags(Area, Known)) {
    fuzzcheck::Check(Flag.Record >= -1 && Flag.Record <= 3 && !Flag.Text.empty(), "a flag with no record or text");
  }
  // Puts the current record ahead of the history so that one loop covers them all, at most four.
  std::vector<crumbs::Breadcrumb> Records{Area.Current};
  Records.insert(Records.end(), Area.History.begin(), Area.History.end());
  for (const crumbs::Breadcrumb &Record : Records) {
    fuzzcheck::Check(Record.FileName.size() <= 15, "a file name longer than its 15 bytes");
    (void)Record.TimeText();
    (void)Record.SourceText();
    if (!Xref) continue;
    for (const crumbs::XrefEntry *Entry : Xref->Match({Record.GuidPrefix, Record.GuidSum})) {
      // Works the key out again from the entry's own GUID, so the check does not rest on the
      // comparison inside Match. Both the prefix and the sum must agree.
      std::optional<crumbs::GuidKey> Key = crumbs::GuidKeyOf(Entry->Guid);
      fuzzcheck::Check(Key.has_value() && Key->Prefix == Record.GuidPrefix && Key->Sum == Record.GuidSum,
                       "a cross-reference entry matched a record its GUID does not give");
    }
  }
  return 0;
}
