// The SSDTs of a run as the account tells them: each request of the
// ready-to-boot handler with the table it published and every change told
// as the name it rewrote.
#pragma once
#include <string>
#include <vector>

#include "RunFacts.h"
#include "sim/Board.h"
#include "sim/Simulator.h"

namespace tbsim {

// "Thunderbolt", "query event", "runtime D3".
const char *KindLabel(sim::SsdtKind Kind);

// One SSDT request, with the table it published (null when it failed) and
// its changes, one line each.
struct SsdtRequest {
  std::string Guid, Status;
  const sim::PublishedSsdt *Table = nullptr;
  std::vector<std::string> Changes;
  unsigned Renamed = 0;  // changes that rewrote a name (the others fill M334 or change bytes)
  bool FilledM334 = false;
};

std::vector<SsdtRequest> ReadSsdtRequests(const sim::Board &B, const sim::RunResult &R, const RunFacts &F);

// The account's section, "\nSSDTs\n..." with every line ending in "\n".
std::string SsdtSection(const std::vector<SsdtRequest> &Requests);

}  // namespace tbsim
