// The SSDTs of a run as the account tells them: each request of the
// ready-to-boot handler with the table it published and every change told
// as the name it rewrote.
#pragma once
#include <optional>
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
  std::optional<sim::SsdtKind> Kind;  // the kind its GUID names
  const sim::PublishedSsdt *Table = nullptr;
  std::vector<std::string> Changes;
  unsigned Renamed = 0;  // changes that rewrote a name (the others fill M334 or change bytes)
  bool FilledM334 = false;
  bool DeclaresM334 = false;  // the table as built declares M334 as a four-byte buffer
  bool FileAbsent = false;    // Not Found because the board's firmware holds no file of its kind
};

std::vector<SsdtRequest> ReadSsdtRequests(const sim::Board &B, const sim::RunResult &R, const RunFacts &F);

// A request that published no table: "query event SSDT not installed:
// AddSsdtTable returned Out of Resources".
std::string RefusedText(const SsdtRequest &Q);

// What the section tells besides the requests (HeldBack.h): why no SSDT
// was requested, why a table's M334 was not filled (one per request, ""
// when there is nothing to say), and the kinds not installed.
struct SsdtsHeldBack {
  std::string NoneReason;
  std::vector<std::string> M334Reasons;
  std::vector<std::string> NotInstalled;
};

// The account's section, "\nSSDTs\n..." with every line ending in "\n".
std::string SsdtSection(const std::vector<SsdtRequest> &Requests, const SsdtsHeldBack &HeldBack);

}  // namespace tbsim
