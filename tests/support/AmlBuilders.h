// Small SSDTs built byte by byte, for boards whose tables must hold names
// in a chosen order or in a chosen (also faulty) layout. The builder keeps
// the offset of every NameSeg it writes.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tbtest {

constexpr size_t kAcpiHeaderSize = 36;

class AmlTableBuilder {
 public:
  // Name (Seg, Zero)
  AmlTableBuilder &NameZero(std::string_view Seg) {
    Body_.push_back(0x08);
    Seg4(Seg);
    Body_.push_back(0x00);
    return *this;
  }

  // Name (M334, Buffer (4) { Data }): the declaration the driver writes into.
  AmlTableBuilder &M334Declaration(std::array<uint8_t, 4> Data = {}) {
    Body_.push_back(0x08);
    Seg4("M334");
    Body_.insert(Body_.end(), {0x11, 0x07, 0x0A, 0x04});
    Body_.insert(Body_.end(), Data.begin(), Data.end());
    return *this;
  }

  // Name (M334, Buffer (4) {}): the right size but no data bytes.
  AmlTableBuilder &M334EmptyBuffer() {
    Body_.push_back(0x08);
    Seg4("M334");
    Body_.insert(Body_.end(), {0x11, 0x03, 0x0A, 0x04});
    return *this;
  }

  // Name (M334, Buffer (8) {1, 2, 3, 4}): the four-byte form's package
  // length, but another size.
  AmlTableBuilder &M334EightByteBuffer() {
    Body_.push_back(0x08);
    Seg4("M334");
    Body_.insert(Body_.end(), {0x11, 0x07, 0x0A, 0x08, 0x01, 0x02, 0x03, 0x04});
    return *this;
  }

  // Method (Method, 0) { Return (Ref) }: a use of Ref.
  AmlTableBuilder &MethodReturning(std::string_view Method, std::string_view Ref) {
    Body_.insert(Body_.end(), {0x14, 0x0B});
    Seg4(Method);
    Body_.insert(Body_.end(), {0x00, 0xA4});
    Seg4(Ref);
    return *this;
  }

  // Header and body, length set, checksum valid.
  std::vector<uint8_t> Build() const {
    std::vector<uint8_t> Table(kAcpiHeaderSize, 0);
    std::memcpy(&Table[0], "SSDT", 4);
    Table[8] = 2;
    std::memcpy(&Table[10], "KELVRT", 6);
    std::memcpy(&Table[16], "TBBUILT ", 8);
    std::memcpy(&Table[28], "TEST", 4);
    Table.reserve(kAcpiHeaderSize + Body_.size());
    Table.insert(Table.end(), Body_.begin(), Body_.end());
    uint32_t Length = static_cast<uint32_t>(Table.size());
    std::memcpy(&Table[4], &Length, 4);
    uint8_t Sum = 0;
    for (uint8_t Byte : Table) {
      Sum = static_cast<uint8_t>(Sum + Byte);
    }
    Table[9] = static_cast<uint8_t>(-Sum);
    return Table;
  }

  // Every NameSeg written, with its offset from the table's start, in order.
  const std::vector<std::pair<std::string, size_t>> &Names() const { return Names_; }

  // Offset of the Nth (from 0) NameSeg Seg.
  size_t OffsetOf(std::string_view Seg, size_t Nth = 0) const {
    for (const auto &[Name, Offset] : Names_) {
      if (Name == Seg && Nth-- == 0) {
        return Offset;
      }
    }
    return 0;
  }

 private:
  void Seg4(std::string_view Seg) {
    Names_.emplace_back(std::string(Seg.substr(0, 4)), kAcpiHeaderSize + Body_.size());
    for (size_t Index = 0; Index < 4; Index++) {
      Body_.push_back(static_cast<uint8_t>(Index < Seg.size() ? Seg[Index] : '_'));
    }
  }

  std::vector<uint8_t> Body_;
  std::vector<std::pair<std::string, size_t>> Names_;
};

inline std::string BytesAsText(const std::vector<uint8_t> &Bytes, size_t Offset, size_t Count = 4) {
  return Offset + Count <= Bytes.size() ? std::string(reinterpret_cast<const char *>(&Bytes[Offset]), Count) : "";
}

}  // namespace tbtest
