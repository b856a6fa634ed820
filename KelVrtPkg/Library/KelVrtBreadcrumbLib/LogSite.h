// The log-site convention around the debug message hook: each site passes
// one constant (its line and format) to a function of its own file that
// names the file once. Only code that has log sites includes this.
#pragma once
#include "KelVrtPkg/Library/KelVrtBreadcrumbLib/DebugHook.h"

// A log site's constant: its source line (two bytes, low first), then its
// format with its zero byte. One constant per site keeps the site's call to
// a single pointer besides its arguments.
template <UINTN N>
struct LOG_SITE_TEXT {
  CHAR8 Text[N + 2];
};
template <UINTN N>
constexpr LOG_SITE_TEXT<N> LogSiteText(UINT32 Line, const CHAR8 (&Format)[N]) {
  LOG_SITE_TEXT<N> Site{};
  Site.Text[0] = (CHAR8)(Line & 0xFF);
  Site.Text[1] = (CHAR8)(Line >> 8);
  for (UINTN I = 0; I < N; I++) {
    Site.Text[I + 2] = Format[I];
  }
  return Site;
}

// The constant of a site at LINE with the string literal FORMAT, in the image.
#define KEL_LOG_SITE_TEXT(FORMAT, LINE)                                   \
  ([]() -> const CHAR8 * {                                                \
    static_assert((LINE) <= 0xFFFF);                                      \
    static constexpr auto KelSite = LogSiteText((LINE), FORMAT);          \
    return KelSite.Text;                                                  \
  }())


namespace {
// The log sites of the file being compiled: its path is named here, once,
// rather than at every site. Out of line, so that each site is one call.
[[maybe_unused]] VOID EFIAPI KelLogSite(const CHAR8 *Site, ...) {
  VA_LIST Marker;
  VA_START(Marker, Site);
  DebugHookVLogSite(__BASE_FILE__, Site, Marker);
  VA_END(Marker);
}
}  // namespace

// Keep each use on one source line, so that a "%a(%d)" message printing
// __LINE__ shows the line recorded. The format must be a string literal.
#define KEL_LOG(FORMAT, ...) KelLogSite(KEL_LOG_SITE_TEXT(FORMAT, __LINE__) __VA_OPT__(, ) __VA_ARGS__)
