// The board-file loader on arbitrary JSON text: it either returns a board or
// throws its own BoardError, whose message names the file and is safe to
// print (no control character, well-formed UTF-8, bounded); any other
// exception escapes and is a finding.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzCheck.h"
#include "sim/BoardLoader.h"

namespace {

// Well-formed UTF-8 without C0 controls, DEL or C1 controls.
bool PrintsSafely(const std::string &Text) {
  for (size_t I = 0; I < Text.size();) {
    unsigned char C = static_cast<unsigned char>(Text[I]);
    if (C < 0x80) {
      if (C < 0x20 || C == 0x7F) return false;
      I++;
      continue;
    }
    size_t Length = C >= 0xC2 && C <= 0xDF ? 2 : C >= 0xE0 && C <= 0xEF ? 3 : C >= 0xF0 && C <= 0xF4 ? 4 : 0;
    if (Length == 0 || Text.size() - I < Length) return false;
    for (size_t K = 1; K < Length; K++) {
      if ((static_cast<unsigned char>(Text[I + K]) & 0xC0) != 0x80) return false;
    }
    if (C == 0xC2 && static_cast<unsigned char>(Text[I + 1]) <= 0x9F) return false;
    I += Length;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  std::string Text(reinterpret_cast<const char *>(Data), Size);
  try {
    sim::Board B = sim::ParseBoard(Text, "fuzz.json", TB_SOURCE_DIR "/boards");
    (void)B;
  } catch (const sim::BoardError &Error) {
    std::string Message = Error.what();
    fuzzcheck::Check(Message.starts_with("fuzz.json"), "a message that does not name the file: " + Message);
    fuzzcheck::Check(PrintsSafely(Message), "a message with a control character or a byte that is not UTF-8");
    // The longest is the status names' list; quoted input is cut to 40 characters.
    fuzzcheck::Check(Message.size() < 2048, "a message of " + std::to_string(Message.size()) + " bytes");
  }
  return 0;
}
