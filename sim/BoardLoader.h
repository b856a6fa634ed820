// Reads a board file into a sim::Board, checking every field, or fails with
// one message that names the file, the field and what is wrong.
#pragma once
#include <stdexcept>
#include <string>

#include "sim/Board.h"
#include "sim/SsdtKinds.h"

namespace sim {

// What a bad board file raises. The message is complete, for example
// "board.json: pci.0[2].behind[0].dev: 32 is out of range (0 to 31)" or
// "board.json:3:17: not valid JSON: ..."; tbsim prints it and exits 2.
class BoardError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads and parses the file at Path; SSDT paths are relative to its folder.
// Messages name the file as Path gives it.
Board LoadBoardFile(const std::string &Path);

// Parses board JSON. FileName is only used in messages; relative SSDT paths
// are taken from BaseDir. Either the whole board is returned or BoardError is
// thrown: nothing is half-loaded.
Board ParseBoard(const std::string &JsonText, const std::string &FileName, const std::string &BaseDir);

// A default board with the three built-in SSDTs filled in.
Board DefaultBoardWithBuiltinTables();

// Puts the built-in table of each kind the board does not have yet into
// Board.Ssdt.
void FillBuiltinSsdts(Board &Target);

}  // namespace sim
