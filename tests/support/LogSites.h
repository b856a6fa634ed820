// The log sites a run reached, with the source line the build compiled into
// each: while the breadcrumb area is enabled, a driver message's CMOS writes
// (after its Log line) carry its site's line. Tests take a site's line from
// a run, never from the driver's source text; the e2e checks hold the image's
// site lines to the source (tests/package/LogSitesTest.py).
#pragma once
#include <cstdint>
#include <regex>
#include <string>
#include <vector>

#include "KelVrtPkg/Library/KelVrtBreadcrumbLib/BreadcrumbStore.h"
#include "sim/Trace.h"

namespace tbtest {

// One Log line of a run and the line its breadcrumb recorded (0: none).
struct LoggedLine {
  std::string Text;
  unsigned Line = 0;
};

inline std::vector<LoggedLine> LoggedLines(const sim::Trace &Trace) {
  std::vector<LoggedLine> Lines;
  uint8_t Index = 0, High = 0;
  for (const sim::TraceEvent &E : Trace.Events()) {
    if (E.Op == sim::TraceOp::Log) {
      Lines.push_back({E.Text, 0});
    } else if (E.Op == sim::TraceOp::PortWrite && E.Port == CMOS_EXT_INDEX_PORT) {
      Index = static_cast<uint8_t>(E.Value);
    } else if (E.Op == sim::TraceOp::PortWrite && E.Port == CMOS_EXT_DATA_PORT && !Lines.empty()) {
      if (Index == BreadcrumbRegister(0, BREADCRUMB_LINE_HIGH)) High = static_cast<uint8_t>(E.Value);
      if (Index == BreadcrumbRegister(0, BREADCRUMB_LINE_LOW)) Lines.back().Line = unsigned{High} << 8 | E.Value;
    }
  }
  return Lines;
}

// Whether Text is a message of Format (one of KelVrtThunderboltLogs.h): its
// literal parts as written, each conversion standing for some characters,
// and "\n" as the hook gives it ("\r\n").
inline bool IsMessageOf(const std::string &Text, const std::string &Format) {
  std::string Pattern;
  for (size_t I = 0; I < Format.size(); I++) {
    char C = Format[I];
    if (C == '%' && I + 1 < Format.size()) {
      Pattern += ".+?";
      I++;
    } else if (C == '\n') {
      Pattern += "\r\n";
    } else {
      if (std::string("\\^$.|?*+()[]{}").find(C) != std::string::npos) Pattern += '\\';
      Pattern += C;
    }
  }
  return std::regex_match(Text, std::regex(Pattern));
}

// The runs's messages of Format, with their lines.
inline std::vector<LoggedLine> MessagesOf(const sim::Trace &Trace, const std::string &Format) {
  std::vector<LoggedLine> Found;
  for (const LoggedLine &L : LoggedLines(Trace))
    if (IsMessageOf(L.Text, Format)) Found.push_back(L);
  return Found;
}

// The line recorded for the first message of Format; 0 when the run logged
// none or recorded no line for it.
inline unsigned SiteLine(const sim::Trace &Trace, const std::string &Format) {
  std::vector<LoggedLine> Found = MessagesOf(Trace, Format);
  return Found.empty() ? 0 : Found.front().Line;
}

// The number a "%a(%d)" message prints after its routine's name: the line
// the site passed as __LINE__ (0 for a message without one).
inline unsigned PrintedLine(const std::string &Text) {
  std::smatch Match;
  return std::regex_search(Text, Match, std::regex("^[^(]*\\((\\d+)\\)")) ? std::stoul(Match[1]) : 0;
}

}  // namespace tbtest
