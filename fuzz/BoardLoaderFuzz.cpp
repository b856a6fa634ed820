// The board-file loader on arbitrary JSON text: it either returns a board or
// throws its own BoardError; any other exception escapes and is a finding.
#include <cstddef>
#include <cstdint>
#include <string>

#include "sim/BoardLoader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  std::string Text(reinterpret_cast<const char *>(Data), Size);
  try {
    sim::Board B = sim::ParseBoard(Text, "fuzz.json", TB_SOURCE_DIR "/boards");
    (void)B;
  } catch (const sim::BoardError &) {
  }
  return 0;
}
