// Reading an extended CMOS bank for tbcrumbs: a 256-byte image (register r at
// byte r, as tbsim --cmos-out writes it) or a text hex dump of one.
#pragma once
#include <array>
#include <cstdint>
#include <istream>
#include <stdexcept>
#include <string>

namespace crumbs {

using Bank = std::array<uint8_t, 256>;

// A file that is neither form; the message names the file and, for a hex
// dump, the line and column.
class InputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Live: read from the running machine's ports (LiveBank.h).
enum class BankForm { Image, HexDump, Live };

struct LoadedBank {
  Bank Bytes{};
  BankForm Form = BankForm::Image;
};

// Exactly 256 bytes are an image; anything else must be a hex dump.
// Name is used in messages only.
LoadedBank ParseBank(const std::string &Content, const std::string &Name);

// Path "-" reads standard input. More than 64 KiB is refused unread.
LoadedBank LoadBank(const std::string &Path);

// At most Limit bytes of In; more is InputError "Name: more than N KiB;
// Expected", without reading on.
std::string ReadLimited(std::istream &In, const std::string &Name, std::size_t Limit, const std::string &Expected);

// Bytes from the input as they are shown: printable ASCII as it is; a
// control byte, DEL, a byte above ASCII and the backslash escaped ("\x01",
// "\x7F", "\xC3", "\\"), so that nothing read can move the cursor or
// pass for other text.
std::string Escaped(const std::string &Text);

// A token as a message quotes it: escaped, in double quotes, its first 40
// bytes only when longer ("..." and its length after).
std::string Quoted(const std::string &Text);

// A name from the input (a cross-reference name) as the report shows it:
// escaped, its first 64 bytes only when longer ("..." and its length after).
std::string ShownName(const std::string &Name);

}  // namespace crumbs
