// Pieces of the explanations of host identifiers (tav_explain.h): the
// stability warnings of hardware-address identifiers and the JSON text.
#ifndef TAV_EXPLAIN_INTERNAL_H
#define TAV_EXPLAIN_INTERNAL_H

#include <string>
#include <vector>

#include "tav_explain.h"
#include "tav_sysfs.h"

namespace tav {

// An identifier's address and the facts of the interface that gave it.
struct ether_source {
    const unsigned char *hwaddr; // TAV_HWADDR_SIZE bytes
    netif_facts facts;
};

// The TAV_WARN_* bits of each identifier, in the order given. several-wired
// looks at all of them together: it marks every wired interface with a
// burned-in address when there is more than one.
std::vector<unsigned> ether_warnings(const std::vector<ether_source> &sources);

// The explanation as one JSON object (tav_explanation's json, which this
// does not read). May throw std::bad_alloc.
std::string explanation_json(const tav_explanation &e);

}  // namespace tav

#endif /* TAV_EXPLAIN_INTERNAL_H */
