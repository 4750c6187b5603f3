// Placeholder until the X11 back end lands.
#include "clipboard.h"

// Every public call fails without doing anything: clipboard_new gives null, so its callers report
// no display, and the setters, readers and ownership query answer false or null.
clipboard_c *clipboard_new(clipboard_opts *) { return nullptr; }
void clipboard_free(clipboard_c *) {}
void clipboard_clear(clipboard_c *, clipboard_mode) {}
bool clipboard_has_ownership(clipboard_c *, clipboard_mode) { return false; }
bool clipboard_set_text_ex(clipboard_c *, const char *, int, clipboard_mode) { return false; }
bool clipboard_set_text(clipboard_c *, const char *) { return false; }
// A null result leaves `length` untouched, as the header promises it is written only when a copy
// is returned.
char *clipboard_text_ex(clipboard_c *, int *, clipboard_mode) { return nullptr; }
char *clipboard_text(clipboard_c *) { return nullptr; }
