// What the fuzz targets share: a broken invariant is reported and aborts, so
// that libFuzzer keeps the input that showed it.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <string>

namespace fuzzcheck {

[[noreturn]] inline void Fail(const std::string &What) {
  std::fprintf(stderr, "invariant broken: %s\n", What.c_str());
  std::abort();
}

inline void Check(bool Holds, const std::string &What) {
  if (!Holds) Fail(What);
}

}  // namespace fuzzcheck
