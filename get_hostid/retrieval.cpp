// Retrieval of the machine's HostID through a short-lived library context,
// and the console messages.
#include "retrieval.h"

#include <cstdio>
#include <cstring>

#include "hostid_result.h"
#include "tav.h"

#ifndef HOSTID_SUPPORT_EMAIL
#define HOSTID_SUPPORT_EMAIL "support@tessane.com"
#endif

namespace {

// Kinds asked for, in order of preference.
const int preferred_kinds[] = {HOSTKIND_ETHER, HOSTKIND_USER};

}  // namespace

int get_hostid(char *hostid) {
    // The context lives only for this call and is closed before returning. A null handle makes
    // tav_stat report TAV_ERR_NO_HANDLE, which is passed on as the result.
    TAV_HANDLE h = tav_init(".", ".", "");
    int r = tav_stat(h);
    int found = 0;
    if (r == 0) {
        r = HOSTID_NOT_FOUND;
        for (int kind : preferred_kinds) {
            const char *p = tav_hostid(h, kind, hostid);
            // The library writes "invalid" into the buffer when no identifier of a kind was found.
            // So that text, like a null return, moves on to the next kind.
            if (p && std::strcmp(hostid, "invalid") != 0) {
                r = 0;
                found = kind;
                break;
            }
        }
    }
    if (h) tav_close(h);
    // A library status or HOSTID_NOT_FOUND is returned as is; otherwise the kind found, e.g. 3 for
    // HOSTKIND_ETHER.
    return r != 0 ? r : found;
}

void console_hostid(int code, const char *hostid) {
    if (code >= 0) {
        std::printf(
            "Your HostID is: %s\n\nPlease paste it into the 'HostID' box\n"
            "of the Tessane license web form.\n",
            hostid);
    } else {
        std::printf(
            "Unfortunately we were unable to retrieve a HostID from\n"
            "your machine. Please contact %s\n"
            "indicating the following error code: %d.\n",
            HOSTID_SUPPORT_EMAIL, code);
    }
    // Flushed at once, because a later ending by a signal's default action would not flush stdio.
    std::fflush(stdout);
}
