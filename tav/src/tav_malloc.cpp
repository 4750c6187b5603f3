// Allocation of the library: zero-filled blocks, failure recorded on the
// context as TAV_ERR_MALLOC. A failure injector (inert by default) lets tests
// reach the allocation-failure paths.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "tav_internal.h"

namespace {

// Failure injector: calls numbered from the arming (0-based) in
// [fail_from, fail_from + fail_count) fail; fail_count < 0 means "all from
// fail_from on". fail_from < 0 means disarmed.
long fail_from = -1;
long fail_count = 0;
long calls_since_arming = 0;

bool injected_failure() {
    if (fail_from < 0) return false;
    const long n = calls_since_arming++;
    if (n < fail_from) return false;
    return fail_count < 0 || n < fail_from + fail_count;
}

}  // namespace

void _tav_malloc_fail_at(long nth, long count) {
    fail_from = nth;
    fail_count = count;
    calls_since_arming = 0;
}

long _tav_malloc_calls(void) { return calls_since_arming; }

void *_tav_malloc(TAV_HANDLE handle, int size) {
    void *block = nullptr;
    if (size < 0) {
        errno = EINVAL;
    } else if (injected_failure()) {
        errno = ENOMEM;
    } else {
        block = std::malloc(size == 0 ? 1 : static_cast<size_t>(size));
    }
    if (!block) {
        if (handle) _tav_set_status(handle, TAV_ERR_MALLOC, errno);
        return nullptr;
    }
    std::memset(block, 0, size == 0 ? 1 : static_cast<size_t>(size));
    return block;
}

void _tav_free(void *block) { std::free(block); }
