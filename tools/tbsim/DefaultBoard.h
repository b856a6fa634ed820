// The built-in default board: the text of boards/default.json, embedded at
// build time and loaded through the ordinary board loader.
#pragma once
#include <string_view>

namespace tbsim {
extern const std::string_view kDefaultBoardJson;
}  // namespace tbsim
