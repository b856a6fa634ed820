// The account's note for a probe whose bus lies in the windows of two
// bridges at once: hardware gives such an access no defined route, while the
// model takes the first bridge listed.
#pragma once
#include <optional>
#include <string>

#include "sim/PciConfigSpace.h"

namespace tbsim {

// The note, or nothing when the bus has one route. Pci is configuration
// space as the probe meets it; the choice is made where the model's routing
// (PciConfigSpace::Route) makes it: among the root buses and their bridges,
// then among the bridges behind each bridge it goes through. RootPort is the
// probed root port as lspci names it ("00:02.1").
std::optional<std::string> ProbeWindowOverlap(const sim::PciConfigSpace &Pci, unsigned Bus,
                                              const std::string &RootPort);

}  // namespace tbsim
