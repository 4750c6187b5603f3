// Placeholder until the dialog front ends land: no clipboard, no dialog, so
// the tool always falls back to the console.
#include "dialog.h"

#include "hostid_result.h"

clipboard_c *copy_hostid_to_clipboard(const char *) { return nullptr; }

int dialog_hostid(int, char *) { return DIALOG_UNAVAILABLE; }
