# Writes OUT, a C++ source that holds the board file IN as the string
# kDefaultBoardJson (declared in DefaultBoard.h).
file(READ ${IN} HEX HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," BYTES "${HEX}")
string(REPEAT "'\\\\x[0-9a-f][0-9a-f]'," 16 LINE)
string(REGEX REPLACE "(${LINE})" "\\1\n  " BYTES "${BYTES}")
file(WRITE ${OUT} "// Generated from boards/default.json; do not edit.
#include \"DefaultBoard.h\"

namespace tbsim {
namespace {
const char kBytes[] = {
  ${BYTES}'\\0'};
}  // namespace
const std::string_view kDefaultBoardJson(kBytes, sizeof kBytes - 1);
}  // namespace tbsim
")
