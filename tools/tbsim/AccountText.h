// Text helpers every section of the account shares: printf-style formatting
// into a string, joining, and the "  label         text" row.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

namespace tbsim {

inline std::string Format(const char *Fmt, ...) __attribute__((format(printf, 1, 2)));
inline std::string Format(const char *Fmt, ...) {
  char Text[512];
  va_list Args;
  va_start(Args, Fmt);
  std::vsnprintf(Text, sizeof Text, Fmt, Args);
  va_end(Args);
  return Text;
}

inline std::string Join(const std::vector<std::string> &Parts, const char *Separator) {
  std::string Text;
  for (size_t I = 0; I < Parts.size(); I++) Text += (I ? Separator : "") + Parts[I];
  return Text;
}

// The column where a row's text starts.
constexpr size_t kLabelColumn = 16;

// The label padded to its column (at least one space after a long label).
inline std::string Row(const std::string &Label, const std::string &Text) {
  std::string Line = "  " + Label;
  if (Line.size() < kLabelColumn) Line.resize(kLabelColumn, ' ');
  else Line += " ";
  return Line + Text + "\n";
}

}  // namespace tbsim
