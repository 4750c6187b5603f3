// The hardware-address scan written out literally, index by index, as the
// reference the library's scan must agree with.
#pragma once

#include <array>
#include <string>
#include <vector>

namespace tavnet {

struct EtherOutcome {
    std::vector<std::array<int, 6>> addresses;  // in list order; empty: nothing found
    int stat = 0;                              // status left on the context
    int syserr = 0;

    std::string describe() const;  // one line per address, then the status
};

// Asks for the name of every index from 0 to 99999 and the hardware address
// of each named interface, as a fresh context would record it.
EtherOutcome literal_ether_scan();

}  // namespace tavnet
