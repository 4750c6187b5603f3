// Status of a context: the sticky last failure.
#include "tav_internal.h"

int tav_stat(TAV_HANDLE handle) {
    if (!handle) return TAV_ERR_NO_HANDLE;
    return handle->stat;
}

void _tav_set_status(TAV_HANDLE handle, int stat, int syserr) {
    if (!handle) return;
    handle->stat = stat;
    handle->syserr = syserr;
}
