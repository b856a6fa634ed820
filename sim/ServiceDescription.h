// The QEMU reference table service's board description, made from a board:
// "path=value" lines in the board file's own field names, so that a boot on
// QEMU serves the tables, the root port's name and the event pins tbsim
// serves for the same board file.
#pragma once
#include <string>

#include "sim/Board.h"

namespace sim {

// The description of Board, read from Source (named in its first line).
// Every field the service serves is written, defaults included, so the
// text says the whole board; a table the board lacks is "null". The
// fields of the machine and its firmware (pci, pcd, protocols, faults,
// rtc, cmos, hook messages, events, SSDT files) are not the service's and
// are left out.
std::string ServiceDescriptionText(const Board &B, const std::string &Source);

}  // namespace sim
