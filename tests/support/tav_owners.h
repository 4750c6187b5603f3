// Owners of what the host-identification library hands out, for its tests.
#pragma once

#include <memory>

#include "tav.h"
#include "tav_explain.h"

namespace testsupport {

struct TavClose {
    void operator()(tav_handle *h) const { tav_close(h); }
};
// A library context, closed with tav_close.
using tav_context = std::unique_ptr<tav_handle, TavClose>;

struct TavExplanationFree {
    void operator()(tav_explanation *e) const { tav_explanation_free(e); }
};
// An explanation, freed with tav_explanation_free.
using tav_explanation_ptr = std::unique_ptr<tav_explanation, TavExplanationFree>;

}  // namespace testsupport
