/* Presentation of the HostID in a desktop dialog, and its hand-off to the
 * X11 clipboard. */
#ifndef HOSTID_DIALOG_H
#define HOSTID_DIALOG_H

#include "clipboard.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A live clipboard context offering `hostid` on CLIPBOARD, or null. The
 * caller ends it with clipboard_free. */
clipboard_c *copy_hostid_to_clipboard(const char *hostid);
/* Shows the HostID (code >= 0) or the failure message for `code`. Returns 0
 * when a dialog was shown and closed normally, else a negative result code. */
int dialog_hostid(int code, char *hostid);

#ifdef __cplusplus
}
#endif

#endif /* HOSTID_DIALOG_H */
