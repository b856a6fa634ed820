// The print formatter against snprintf on the conversions both have (%d %u
// %x %X with the '0' flag, a width and 'l'; %s and %c with a width; %%).
// The input builds a format and its arguments; the formatter's output must
// be the snprintf text cut to the buffer: the count at most the buffer size
// less one, the text NUL-terminated, a cut output a prefix of the uncut one.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "KelVrtPkg/Library/KelVrtUefiLib/Print.h"

namespace {

constexpr size_t kArgs = 8;

const char *const kStrings[] = {"", "a", "PCI0", "KelVrtThunderboltDxe",
                                ("a text long enough to be cut by most of the buffers tried here, "
                                 "and then some more words to pass one hundred and twenty-eight")};

class Bytes {
 public:
  Bytes(const uint8_t *Data, size_t Size) : Data_(Data), Size_(Size) {}
  bool Empty() const { return At_ >= Size_; }
  uint8_t Next() { return At_ < Size_ ? Data_[At_++] : 0; }
  uint64_t Next64() {
    uint64_t V = 0;
    for (int I = 0; I < 8; I++) V = V << 8 | Next();
    return V;
  }

 private:
  const uint8_t *Data_;
  size_t Size_;
  size_t At_ = 0;
};

struct Built {
  std::string Format;
  std::string Expected;  // what snprintf gives, piece by piece
  uint64_t Args[kArgs] = {};
};

std::string Snprintf(const char *Spec, auto Value) {
  char Text[128];
  int N = std::snprintf(Text, sizeof Text, Spec, Value);
  return std::string(Text, N > 0 ? static_cast<size_t>(N) : 0);
}

// One conversion into F; false when the arguments are used up.
bool AddConversion(Bytes &In, Built &F, size_t &Used) {
  const char kKinds[] = {'d', 'u', 'x', 'X', 's', 'c', '%'};
  char Kind = kKinds[In.Next() % sizeof kKinds];
  if (Kind == '%') {
    F.Format += "%%";
    F.Expected += "%";
    return true;
  }
  if (Used == kArgs) return false;
  uint8_t Shape = In.Next();
  bool Numeric = Kind != 's' && Kind != 'c';
  bool Zero = Numeric && (Shape & 0x80);
  bool Long = Numeric && (Shape & 0x40);
  unsigned Width = Shape & 0x3F;
  std::string Spec = std::string("%") + (Zero ? "0" : "") + (Width ? std::to_string(Width) : "");
  std::string Ours = Spec + (Long ? "l" : "") + Kind;
  uint64_t Value = In.Next64();
  std::string Text;
  if (Kind == 's') {
    const char *S = kStrings[Value % (sizeof kStrings / sizeof kStrings[0])];
    Value = reinterpret_cast<uintptr_t>(S);
    Text = Snprintf((Spec + "s").c_str(), S);
  } else if (Kind == 'c') {
    Value = 0x20 + Value % 0x5F;  // printable: a NUL would end the text early
    Text = Snprintf((Spec + "c").c_str(), static_cast<int>(Value));
  } else if (Kind == 'd') {
    Text = Long ? Snprintf((Spec + "lld").c_str(), static_cast<long long>(Value))
                : Snprintf((Spec + "d").c_str(), static_cast<int32_t>(Value));
  } else {
    std::string Conv = std::string(Long ? "ll" : "") + Kind;
    Text = Long ? Snprintf((Spec + Conv).c_str(), static_cast<unsigned long long>(Value))
                : Snprintf((Spec + Conv).c_str(), static_cast<uint32_t>(Value));
  }
  F.Format += Ours;
  F.Expected += Text;
  F.Args[Used++] = Value;
  return true;
}

Built Build(Bytes &In) {
  Built F;
  size_t Used = 0;
  while (!In.Empty() && F.Format.size() < 200) {
    uint8_t Op = In.Next();
    if (Op % 3 != 0) {
      // A literal: printable, not '%'; no "\n", which the formatter widens.
      char C = static_cast<char>(0x20 + In.Next() % 0x5F);
      if (C == '%') C = '#';
      F.Format += C;
      F.Expected += C;
    } else if (!AddConversion(In, F, Used)) {
      break;
    }
  }
  return F;
}

size_t Print(char *Buffer, size_t Size, const Built &F) {
  const uint64_t *A = F.Args;
  return AsciiSPrint(reinterpret_cast<CHAR8 *>(Buffer), Size, reinterpret_cast<const CHAR8 *>(F.Format.c_str()),
                     A[0], A[1], A[2], A[3], A[4], A[5], A[6], A[7]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  Bytes In(Data, Size);
  size_t BufferSize = 1 + In.Next() % 160;
  Built F = Build(In);

  std::vector<char> Whole(4096, '\x7F');
  size_t WholeCount = Print(Whole.data(), Whole.size(), F);
  fuzzcheck::Check(WholeCount == F.Expected.size() && std::string(Whole.data(), WholeCount) == F.Expected &&
                       Whole[WholeCount] == 0,
                   "\"" + F.Format + "\" gives \"" + std::string(Whole.data(), WholeCount) + "\", snprintf \"" +
                       F.Expected + "\"");

  // Exactly BufferSize bytes, so that ASan sees a write past the end.
  std::vector<char> Cut(BufferSize, '\x7F');
  size_t CutCount = Print(Cut.data(), Cut.size(), F);
  fuzzcheck::Check(CutCount <= BufferSize - 1, "count beyond the buffer size less one");
  fuzzcheck::Check(Cut[CutCount] == 0, "output not NUL-terminated after its count");
  fuzzcheck::Check(CutCount == std::min(F.Expected.size(), BufferSize - 1) &&
                       std::memcmp(Cut.data(), F.Expected.data(), CutCount) == 0,
                   "a cut output is not the prefix of the uncut one");
  return 0;
}
