// Files a run reads and writes besides the board: the CMOS bank image and
// the published SSDTs. Each throws std::runtime_error with a complete message.
#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "sim/Simulator.h"

namespace sim {

// Exactly 256 bytes, register r at byte r.
std::array<uint8_t, 256> ReadCmosFile(const std::string &Path);
void WriteCmosFile(const std::string &Path, const std::array<uint8_t, 256> &Cmos);
// Each published table as DIR/<GUID>.aml; the folder is made if missing.
void WriteSsdtFiles(const std::string &Dir, const RunResult &Result);

}  // namespace sim
