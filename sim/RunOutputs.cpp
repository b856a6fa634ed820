// Reading and writing the CMOS image and the SSDT files of a run.
#include "sim/RunOutputs.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

namespace sim {

namespace {

void WriteBytes(const std::string &Path, const uint8_t *Bytes, size_t Count) {
  std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
  if (!Out) {
    throw std::runtime_error(Path + ": cannot be written");
  }
  Out.write(reinterpret_cast<const char *>(Bytes), static_cast<std::streamsize>(Count));
  if (!Out) {
    throw std::runtime_error(Path + ": write failed");
  }
}

}  // namespace

std::array<uint8_t, 256> ReadCmosFile(const std::string &Path) {
  std::ifstream In(Path, std::ios::binary);
  if (!In) {
    throw std::runtime_error(Path + ": cannot be read");
  }
  std::vector<char> Bytes((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  if (Bytes.size() != 256) {
    throw std::runtime_error(Path + ": a CMOS image is exactly 256 bytes, this one has " +
                             std::to_string(Bytes.size()));
  }
  std::array<uint8_t, 256> Cmos{};
  for (size_t I = 0; I < Cmos.size(); I++) {
    Cmos[I] = static_cast<uint8_t>(Bytes[I]);
  }
  return Cmos;
}

void WriteCmosFile(const std::string &Path, const std::array<uint8_t, 256> &Cmos) {
  WriteBytes(Path, Cmos.data(), Cmos.size());
}

void WriteSsdtFiles(const std::string &Dir, const RunResult &Result) {
  std::error_code Error;
  std::filesystem::create_directories(Dir, Error);
  if (Error) {
    throw std::runtime_error(Dir + ": cannot make the folder: " + Error.message());
  }
  for (const PublishedSsdt &Table : Result.Ssdts) {
    std::string Path = (std::filesystem::path(Dir) / (GuidToString(Table.Guid) + ".aml")).string();
    WriteBytes(Path, Table.Bytes.data(), Table.Bytes.size());
  }
}

}  // namespace sim
