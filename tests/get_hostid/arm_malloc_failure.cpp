// Test-only companion of get_hostid/main.cpp: before main runs, arms the
// library's allocation-failure seam so that every _tav_malloc from call
// number HOSTID_TEST_MALLOC_FAIL_AT on (default 0: all of them) fails.
#include <cstdlib>

#include "tav_internal.h"

namespace {

__attribute__((constructor)) void arm_malloc_failure() {
    const char *at = std::getenv("HOSTID_TEST_MALLOC_FAIL_AT");
    _tav_malloc_fail_at(at ? std::atol(at) : 0, -1);
}

}  // namespace
