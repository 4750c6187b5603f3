/* Calls with a mode given as a plain int, the way a C caller may pass any
 * value; C++ code cannot form such an enum value without undefined behaviour. */
#include "modes_from_c.h"

bool c_set_text_ex(clipboard_c *cb, const char *src, int length, int mode) {
    return clipboard_set_text_ex(cb, src, length, (clipboard_mode)mode);
}

bool c_has_ownership(clipboard_c *cb, int mode) { return clipboard_has_ownership(cb, (clipboard_mode)mode); }

char *c_text_ex(clipboard_c *cb, int *length, int mode) { return clipboard_text_ex(cb, length, (clipboard_mode)mode); }

void c_clear(clipboard_c *cb, int mode) { clipboard_clear(cb, (clipboard_mode)mode); }
