// The AML name walker on crafted definition blocks and on the built SSDTs.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "KelVrtPkg/Acpi/BuiltinTables.h"
#include "KelVrtPkg/Library/KelVrtAmlLib/AmlNameWalker.h"
#include "support/AcpiTableCheck.h"

namespace {

using Bytes = std::vector<uint8_t>;

// An SSDT header followed by Body; only the length field matters to the walker.
Bytes Table(const Bytes &Body) {
  // The OEM table ID in this header spells GPPX and M042 on purpose of the checks: a walk that
  // strayed into the header would add those names and break the exact lists below. The checksum
  // stays zero, since AmlWalkNames is expected to accept these tables without a valid one.
  Bytes Out = {'S', 'S', 'D', 'T', 0, 0, 0, 0, 2, 0, 'K', 'E', 'L', 'V', 'R', 'T',
               'G', 'P', 'P', 'X', 'M', '0', '4', '2', 1, 0, 0, 0, 'I', 'N', 'T', 'L', 0, 0, 0, 0};
  Out.insert(Out.end(), Body.begin(), Body.end());
  // Taken after the body is appended, so it covers header and body, and stored little-endian in
  // bytes 4 to 7. An empty body gives 36.
  uint32_t Length = static_cast<uint32_t>(Out.size());
  for (int Index = 0; Index < 4; Index++) {
    Out[4 + Index] = static_cast<uint8_t>(Length >> (8 * Index));
  }
  return Out;
}

// Bytes from pieces: numbers as bytes, strings as their characters.
struct Piece {
  Bytes Data;
  // Keeps the low eight bits only, so a wider value has to be split into bytes by the caller.
  Piece(int Byte) : Data{static_cast<uint8_t>(Byte)} {}
  // The length stops at the first NUL and leaves it out, so an AML string needs its closing 0x00
  // as a separate piece.
  Piece(const char *Text) : Data(Text, Text + std::char_traits<char>::length(Text)) {}
  // Lets the result of Pkg or Aml stand as a piece, which is how packages nest.
  Piece(const Bytes &More) : Data(More) {}
};
Bytes Aml(std::initializer_list<Piece> Pieces) {
  Bytes Out;
  for (const Piece &Part : Pieces) {
    Out.insert(Out.end(), Part.Data.begin(), Part.Data.end());
  }
  return Out;
}

// A package length and its contents; the length counts its own encoding.
Bytes Pkg(std::initializer_list<Piece> Pieces) {
  Bytes Content = Aml(Pieces);
  // The one-byte form is tried first, with one byte counted for the encoding itself.
  size_t Length = Content.size() + 1;
  Bytes Out;
  if (Length < 0x40) {
    Out.push_back(static_cast<uint8_t>(Length));
  } else {
    // The second encoding byte counts too. With 0x3F bytes of content the length goes from 0x40 to
    // 0x41 and is written as 0x41 0x04: the low nibble sits in the first byte, whose 0x40
    // announces one more byte, and the next eight bits in the second. This form holds lengths up
    // to 0xFFF.
    Length++;
    Out = {static_cast<uint8_t>(0x40 | (Length & 0x0F)), static_cast<uint8_t>(Length >> 4)};
  }
  Out.reserve(Out.size() + Content.size());
  Out.insert(Out.end(), Content.begin(), Content.end());
  return Out;
}

struct Offered {
  // Borrowed from the bytes given to Walk and needed only during the walk. The tests pass
  // temporaries, so afterwards only the copied Names and the Offsets may be used.
  const uint8_t *Table;
  std::vector<std::string> Names;
  std::vector<size_t> Offsets;
};

// The visitor given to AmlWalkNames. Offset counts from the start of the table, header included,
// and four characters are copied from there, so Names and Offsets stay in step.
VOID Collect(VOID *Context, UINTN Offset) {
  Offered *Seen = static_cast<Offered *>(Context);
  Seen->Names.emplace_back(reinterpret_cast<const char *>(Seen->Table) + Offset, 4);
  Seen->Offsets.push_back(Offset);
}

Offered Walk(const Bytes &Whole, EFI_STATUS *Status) {
  // Table has to be set before the walk starts, because Collect reads through it.
  Offered Seen{Whole.data(), {}, {}};
  *Status = AmlWalkNames(Whole.data(), Whole.size(), Collect, &Seen);
  return Seen;
}

// A Device whose package length is 0x507 bytes: its two-byte encoding, 0x47
// 0x50, reads as "GP" and runs into the device's name.
Bytes LongDevice() {
  constexpr size_t DataSize = 0x4F6;
  // The buffer's length is 2 encoding bytes, 3 for the word-sized buffer size and 0x4F6 of data,
  // which makes 0x4FB, written as 0x4B 0x4F.
  Bytes Buffer = Aml({0x11, 0x4B, 0x4F, 0x0B, DataSize & 0xFF, DataSize >> 8});  // length 0x4FB
  Buffer.resize(Buffer.size() + DataSize, 0);
  Bytes Device = Aml({0x5B, 0x82, 0x47, 0x50, "TBTC", 0x08, "BIG1", Buffer});
  // The two opcode bytes are not part of the package length. The rest is 2 length bytes, 4 for
  // TBTC, 5 for the Name opcode and BIG1, 1 for the buffer opcode and 0x4FB, together 0x507.
  EXPECT_EQ(Device.size() - 2, 0x507u);
  return Device;
}

struct SoundCase {
  const char *Title;
  Bytes Body;
  // In the order of the bytes, with a name listed again for each time it occurs.
  std::vector<std::string> Names;
};

TEST(AmlNameWalker, OffersEveryNameSegInByteOrder) {
  // Many bodies put name-like bytes where AML holds data. In the processor case "ABCD" is the
  // four-byte block address, so CPU0 alone is expected from that object.
  const SoundCase Cases[] = {
      {"root dual path", Aml({0x10, Pkg({'\\', 0x2E, "_SB_PCI0"})}), {"_SB_", "PCI0"}},
      {"parent prefixes and a multi path",
       Aml({0x10, Pkg({'^', '^', 0x2F, 0x03, "_SB_PCI0GPPX"})}), {"_SB_", "PCI0", "GPPX"}},
      {"root alone is the null name", Aml({0x10, Pkg({'\\', 0x00, 0x08, "_S0W", 0x0A, 0x03})}), {"_S0W"}},
      {"a string holding names", Aml({0x08, "STR1", 0x0D, "GPPX M042 XL11", 0x00, 0x08, "AFTR", 0x01}),
       {"STR1", "AFTR"}},
      {"buffer data and a named size",
       Aml({0x08, "BUF1", 0x11, Pkg({0x0A, 0x08, "XL11XQ51"}), 0x08, "BUF2", 0x11, Pkg({"SIZE", "M334"})}),
       {"BUF1", "BUF2", "SIZE"}},
      {"integer constants that read as names",
       Aml({0x08, "VAL1", 0x0C, "XL11", 0x08, "VAL2", 0x0B, "AB", 0x08, "VAL3", 0x0E, "GPPXM042"}),
       {"VAL1", "VAL2", "VAL3"}},
      {"package count and elements",
       Aml({0x08, "PKG1", 0x12, Pkg({0x05, "TBPR", 0x0A, 0x41, 0x0D, "M334", 0x00, 0x12, Pkg({0x01, 0x01})})}),
       {"PKG1", "TBPR"}},
      {"var package with a named count", Aml({0x08, "PKG2", 0x13, Pkg({"CNT1", 0x01})}), {"PKG2", "CNT1"}},
      {"operation region and field list",
       Aml({0x5B, 0x80, "ECOR", 0x03, 0x00, 0x0B, 0x00, 0x01,
            0x5B, 0x81, Pkg({"ECOR", 0x01,
                             0x00, 0x40, 0x08,        // reserved 0x80 bits
                             "OKEC", 0x08,            // named field
                             0x01, 0x01, 0x41,        // access field, attribute byte 'A'
                             0x03, 0x0B, 0x02, 0x10,  // extended access field
                             "M042", 0x10,
                             0x02, "GPIO"})}),        // connect field by name
       {"ECOR", "ECOR", "OKEC", "M042", "GPIO"}},
      {"index and bank fields",
       Aml({0x5B, 0x86, Pkg({"INDXDATA", 0x01, "FLD1", 0x08}),
            0x5B, 0x87, Pkg({"REG1BNK1", 0x0A, 0x02, 0x01, "FLD2", 0x08})}),
       {"INDX", "DATA", "FLD1", "REG1", "BNK1", "FLD2"}},
      {"method flags, calls and locals",
       Aml({0x14, Pkg({"XL11", 0x09, "TBHP", 0x0A, 0x11, 0x86, "GPPX", 0x00, 0x70, 0x68, 0x60, 0xA4, 0x60})}),
       {"XL11", "TBHP", "GPPX"}},
      {"if, else and while",
       Aml({0xA0, Pkg({0x93, "OKEC", 0x01, 0xA3}), 0xA1, Pkg({"M042", 0x01}),
            0xA2, Pkg({0x92, "DONE", 0xA5})}),
       {"OKEC", "M042", "DONE"}},
      {"external with type and argument count",
       Aml({0x15, '\\', 0x2F, 0x04, "_SB_PCI0GPPXM334", 0x04, 0x00, 0x15, "M042", 0x08, 0x01}),
       {"_SB_", "PCI0", "GPPX", "M334", "M042"}},
      {"mutex, event, acquire and release",
       Aml({0x5B, 0x01, "MUT0", 0x00, 0x5B, 0x02, "EVT0", 0x5B, 0x23, "MUT0", 0xFF, 0xFF, 0x5B, 0x27, "MUT0"}),
       {"MUT0", "EVT0", "MUT0", "MUT0"}},
      {"create fields",
       Aml({0x8A, "BUF1", 0x00, "FLD1", 0x5B, 0x13, "BUF1", 0x0A, 0x04, 0x0A, 0x03, "FLD2"}),
       {"BUF1", "FLD1", "BUF1", "FLD2"}},
      {"power resource and processor with name-like raw bytes",
       Aml({0x5B, 0x84, Pkg({"TBPR", 0x00, "PX", 0x14, Pkg({"_ON_", 0x00})}),
            0x5B, 0x83, Pkg({"CPU0", 0x01, "ABCD", 0x06})}),
       {"TBPR", "_ON_", "CPU0"}},
      {"thermal zone, alias and debug",
       Aml({0x5B, 0x85, Pkg({"TZ00"}), 0x06, "OKEC", "OKE2", 0x70, 0x01, 0x5B, 0x31}),
       {"TZ00", "OKEC", "OKE2"}},
      {"two-byte package length that reads as a name", LongDevice(), {"TBTC", "BIG1"}},
  };
  for (const SoundCase &Case : Cases) {
    SCOPED_TRACE(Case.Title);
    EFI_STATUS Status;
    Offered Seen = Walk(Table(Case.Body), &Status);
    EXPECT_EQ(Status, EFI_SUCCESS);
    EXPECT_EQ(Seen.Names, Case.Names);
  }
}

struct CorruptCase {
  const char *Title;
  // The whole table rather than a body, so that a case can damage the header too.
  Bytes Whole;
};

// Several cases put a sound GOOD object ahead of the fault. The empty list therefore demands that
// the walker checks the whole table before it calls the visitor for the first name.
TEST(AmlNameWalker, RejectsMalformedTablesAndOffersNothing) {
  Bytes Header = Table({});
  Bytes Deep;
  for (int Level = 0; Level < 100; Level++) {
    Deep.push_back(0x92);  // LNot of LNot of ...
  }
  // Gives the innermost LNot its operand, so the depth is at fault and not a missing operand.
  Deep.push_back(0x01);
  // Lengths are chosen to isolate the fault. The field case's 0x09 matches its contents exactly,
  // leaving element type 0x04 to be rejected, while the cut buffer claims 7 bytes and has 4.
  const CorruptCase Cases[] = {
      {"shorter than a header", Bytes(Header.begin(), Header.begin() + 20)},
      {"name segment cut short", Table(Aml({0x08, "GOOD", 0x01, 0x08, "M3"}))},
      {"buffer cut short", Table(Aml({0x08, "GOOD", 0x01, 0x08, "M334", 0x11, 0x07, 0x0A, 0x04, 0x00}))},
      {"string without its end", Table(Aml({0x08, "GOOD", 0x0D, "GPPX"}))},
      {"scope longer than the table", Table(Aml({0x10, 0x3F, "GPPX", 0x08, "GOOD", 0x01}))},
      {"device longer than its scope",
       Table(Aml({0x10, 0x0C, "GPPX", 0x5B, 0x82, 0x10, "TBTC", 0x01, 0x08, "GOOD", 0x01, 0x01, 0x01, 0x01}))},
      {"package length with reserved bits", Table(Aml({0x10, 0x70, 0x00, "GPPX"}))},
      {"unknown opcode", Table(Aml({0x08, "GOOD", 0x01, 0x02}))},
      {"unknown extended opcode", Table(Aml({0x08, "GOOD", 0x01, 0x5B, 0xFF}))},
      {"lower case in a name", Table(Aml({0x08, "GOOD", 0x01, 0x08, "Gppx", 0x01}))},
      {"multi path of no segments", Table(Aml({0x08, "GOOD", 0x01, 0x70, 0x01, 0x2F, 0x00}))},
      {"unknown field element", Table(Aml({0x5B, 0x81, 0x09, "ECOR", 0x01, 0x04, 0x00, 0x00}))},
      {"nesting beyond the walker's depth", Table(Deep)},
  };
  for (const CorruptCase &Case : Cases) {
    SCOPED_TRACE(Case.Title);
    EFI_STATUS Status;
    Offered Seen = Walk(Case.Whole, &Status);
    EXPECT_EQ(Status, EFI_VOLUME_CORRUPTED);
    EXPECT_TRUE(Seen.Names.empty());
  }
}

TEST(AmlNameWalker, ChecksWithoutAVisitor) {
  Bytes Sound = Table(Aml({0x08, "GOOD", 0x01}));
  // A Name object with no value after it.
  Bytes Broken = Table(Aml({0x08, "GOOD"}));
  EXPECT_EQ(AmlWalkNames(Sound.data(), Sound.size(), nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(AmlWalkNames(Broken.data(), Broken.size(), nullptr, nullptr), EFI_VOLUME_CORRUPTED);
  // A null table must be refused even when the size given is not zero.
  EXPECT_EQ(AmlWalkNames(nullptr, 100, nullptr, nullptr), EFI_VOLUME_CORRUPTED);
}

// The names offered in each built table are exactly those the disassembler's
// text holds outside comments and strings (which it may print in another
// order, External declarations first).
TEST(AmlNameWalker, BuiltTablesMatchTheirDisassembly) {
  ASSERT_TRUE(tbtest::AcpiToolsPresent());
  struct Builtin {
    const char *File;
    const UINT8 *Aml;
    UINTN Size;
  } Tables[] = {
      {"thunderbolt.aml", gThunderboltSsdtAml, gThunderboltSsdtAmlSize},
      {"qevent.aml", gQEventSsdtAml, gQEventSsdtAmlSize},
      {"rtd3.aml", gRtd3SsdtAml, gRtd3SsdtAmlSize},
  };
  tbtest::fs::path Dir = tbtest::MakeTempDir("aml");
  for (const Builtin &Built : Tables) {
    SCOPED_TRACE(Built.File);
    Bytes Whole(Built.Aml, Built.Aml + Built.Size);
    EFI_STATUS Status;
    Offered Seen = Walk(Whole, &Status);
    ASSERT_EQ(Status, EFI_SUCCESS);
    for (size_t Offset : Seen.Offsets) {
      // Offsets include the header, so a smaller one would mean a name was taken from the header
      // fields.
      EXPECT_GE(Offset, ACPI_TABLE_HEADER_SIZE);
    }
    tbtest::WriteFileBytes(Dir / Built.File, Whole);
    std::string Asl;
    ASSERT_TRUE(tbtest::Disassembles(Dir / Built.File, Dir, &Asl));
    std::vector<std::string> Expected = tbtest::NameSegsOfAsl(Asl);
    // Keeps the comparison from passing on two empty or nearly empty lists.
    EXPECT_GT(Expected.size(), 10u);
    // Sorting both lists drops the order but keeps repeats, so each name must also occur equally
    // often on both sides.
    std::sort(Expected.begin(), Expected.end());
    std::vector<std::string> Names = Seen.Names;
    std::sort(Names.begin(), Names.end());
    EXPECT_EQ(Names, Expected);
  }
  tbtest::fs::remove_all(Dir);
}

}  // namespace
