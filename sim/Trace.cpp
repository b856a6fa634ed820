// The trace recorder's output and the text forms of GUIDs and statuses.
#include "sim/Trace.h"

#include <cstdio>
#include <nlohmann/json.hpp>

namespace sim {

namespace {

constexpr const char *kOpNames[] = {
#define SIM_TRACE_OP_NAME(Name) #Name,
    SIM_TRACE_OPS(SIM_TRACE_OP_NAME)
#undef SIM_TRACE_OP_NAME
};

// Builds one line: each field is appended as ,"name":value.
class LineWriter {
 public:
  explicit LineWriter(std::string &Out) : Out_(Out) {}

  void Op(TraceOp Op) {
    Out_ += "{\"op\":\"";
    Out_ += TraceOpName(Op);
    Out_ += '"';
  }
  void Number(const char *Name, uint64_t Value) {
    Key(Name);
    char Digits[24];
    int Count = std::snprintf(Digits, sizeof Digits, "%llu", static_cast<unsigned long long>(Value));
    Out_.append(Digits, static_cast<size_t>(Count));
  }
  void Bool(const char *Name, bool Value) {
    Key(Name);
    Out_ += Value ? "true" : "false";
  }
  void Null(const char *Name) {
    Key(Name);
    Out_ += "null";
  }
  void String(const char *Name, const std::string &Value) {
    Key(Name);
    StringValue(Value);
  }
  void Status(EFI_STATUS Value) { String("status", StatusToString(Value)); }
  void Guid(const char *Name, const TraceEvent &Event) {
    if (Event.HasGuid) {
      String(Name, GuidToString(Event.Guid));
    } else {
      Null(Name);
    }
  }
  void Hex(const char *Name, const std::vector<uint8_t> &Bytes) {
    static const char kDigits[] = "0123456789ABCDEF";
    Key(Name);
    Out_ += '"';
    for (uint8_t Byte : Bytes) {
      Out_ += kDigits[Byte >> 4];
      Out_ += kDigits[Byte & 0xF];
    }
    Out_ += '"';
  }
  void End() { Out_ += '}'; }

 private:
  void Key(const char *Name) {
    Out_ += ",\"";
    Out_ += Name;
    Out_ += "\":";
  }
  // Printable ASCII without quotes or backslashes is written as it is; any
  // other text goes through the JSON library, so that escapes match it and
  // a message cut inside a multi-byte character gets U+FFFD for the broken
  // bytes rather than stopping the trace.
  void StringValue(const std::string &Value) {
    bool Plain = true;
    for (char C : Value) {
      unsigned char U = static_cast<unsigned char>(C);
      if (U < 0x20 || U >= 0x7F || C == '"' || C == '\\') {
        Plain = false;
        break;
      }
    }
    if (Plain) {
      Out_ += '"';
      Out_ += Value;
      Out_ += '"';
      return;
    }
    Out_ += nlohmann::json(Value).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }

  std::string &Out_;
};

void WriteLine(const TraceEvent &E, std::string &Out) {
  LineWriter W(Out);
  W.Op(E.Op);
  switch (E.Op) {
    case TraceOp::HookMessage:
      W.String("text", E.Text);
      break;
    case TraceOp::ModuleEntry:
      break;
    case TraceOp::ModuleExit:
      W.Status(E.Status);
      break;
    case TraceOp::Notify:
      W.Number("event", E.Event);
      E.HasText ? W.String("function", E.Text) : W.Null("function");
      break;
    case TraceOp::LocateProtocol:
    case TraceOp::AddSsdtTable:
      W.Guid("guid", E);
      W.Status(E.Status);
      break;
    case TraceOp::CreateEventEx:
      W.Number("type", E.Type);
      W.Number("tpl", E.Tpl);
      E.HasText ? W.String("function", E.Text) : W.Null("function");
      W.Bool("context_null", E.ContextNull);
      W.Guid("group", E);
      E.Event != 0 ? W.Number("event", E.Event) : W.Null("event");
      W.Status(E.Status);
      break;
    case TraceOp::CloseEvent:
      W.Number("event", E.Event);
      W.Status(E.Status);
      break;
    case TraceOp::GetTablePtr:
      W.String("signature", E.Text);
      W.Bool("found", E.Found);
      break;
    case TraceOp::MmioRead8:
    case TraceOp::MmioRead32:
    case TraceOp::MmioWrite8:
    case TraceOp::MmioWrite32:
      W.Number("address", E.Address);
      W.Number("value", E.Value);
      break;
    case TraceOp::PciRead8:
      W.Number("bus", E.Bus);
      W.Number("device", E.Device);
      W.Number("function", E.Function);
      W.Number("register", E.Register);
      W.Number("value", E.Value);
      break;
    case TraceOp::IoWrite8:
    case TraceOp::PortRead:
    case TraceOp::PortWrite:
      W.Number("port", E.Port);
      W.Number("value", E.Value);
      break;
    case TraceOp::PostCode:
      W.Number("code", E.Code);
      break;
    case TraceOp::SetGpio:
      W.Number("pin", E.Pin);
      W.Number("level", E.Level);
      break;
    case TraceOp::Stall:
      W.Number("microseconds", E.Microseconds);
      break;
    case TraceOp::EventPinToGpe:
      W.Number("pin", E.Pin);
      W.Number("value", E.Value);
      break;
    case TraceOp::RootPortAslName:
      W.Number("device", E.Device);
      W.Number("function", E.Function);
      W.Number("value", E.Value);
      break;
    case TraceOp::ByteToHexAscii:
      W.Number("byte", E.Byte);
      W.Number("value", E.Value);
      break;
    case TraceOp::SsdtWrite:
      W.Guid("guid", E);
      W.Number("offset", E.Offset);
      W.Hex("before", E.Before);
      W.Hex("after", E.After);
      break;
    case TraceOp::SsdtOverrun:
      W.Guid("guid", E);
      W.Number("offset", E.Offset);
      break;
    case TraceOp::PcdGet32:
      W.Number("token", E.Token);
      W.Number("value", E.Value);
      break;
    case TraceOp::DebugPrint:
    case TraceOp::Log:
      W.Number("level", E.Level);
      W.String("text", E.Text);
      break;
  }
  W.End();
}

}  // namespace

const char *TraceOpName(TraceOp Op) { return kOpNames[static_cast<size_t>(Op)]; }

std::optional<TraceOp> TraceOpNamed(std::string_view Name) {
  for (size_t I = 0; I < std::size(kOpNames); I++) {
    if (Name == kOpNames[I]) return static_cast<TraceOp>(I);
  }
  return std::nullopt;
}

std::string ToJsonLine(const TraceEvent &Event) {
  std::string Out;
  WriteLine(Event, Out);
  return Out;
}

std::string Trace::ToJsonLines() const {
  std::string Out;
  Out.reserve(Events_.size() * 48);
  for (const TraceEvent &Event : Events_) {
    WriteLine(Event, Out);
    Out += '\n';
  }
  return Out;
}

std::string GuidToString(const EFI_GUID &Guid) {
  char Text[37];
  std::snprintf(Text, sizeof(Text), "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", Guid.Data1,
                Guid.Data2, Guid.Data3, Guid.Data4[0], Guid.Data4[1], Guid.Data4[2], Guid.Data4[3],
                Guid.Data4[4], Guid.Data4[5], Guid.Data4[6], Guid.Data4[7]);
  return Text;
}

std::string StatusToString(EFI_STATUS Status) {
  const CHAR8 *Name = EfiStatusName(Status);
  if (Name != nullptr) return Name;
  char Text[9];
  std::snprintf(Text, sizeof(Text), "%08X", static_cast<unsigned>(Status & 0xFFFFFFFFu));
  return Text;
}

std::vector<std::string> StatusNames() {
  std::vector<std::string> Names;
  for (EFI_STATUS High : {static_cast<EFI_STATUS>(0), EFIERR(0)}) {
    for (UINTN Code = 0; Code < 64; Code++) {
      const CHAR8 *Known = EfiStatusName(High | Code);
      if (Known != nullptr) Names.push_back(Known);
    }
  }
  return Names;
}

bool ParseStatusName(const std::string &Name, EFI_STATUS *Status) {
  for (UINTN Code = 0; Code < 64; Code++) {
    for (EFI_STATUS Candidate : {static_cast<EFI_STATUS>(Code), EFIERR(Code)}) {
      const CHAR8 *Known = EfiStatusName(Candidate);
      if (Known != nullptr && Name == Known) {
        *Status = Candidate;
        return true;
      }
    }
  }
  return false;
}

}  // namespace sim
