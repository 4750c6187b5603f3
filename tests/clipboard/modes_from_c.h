/* The clipboard's mode-taking calls, made from C with an int mode. */
#ifndef MODES_FROM_C_H
#define MODES_FROM_C_H

#include "clipboard.h"

#ifdef __cplusplus
extern "C" {
#endif

bool c_set_text_ex(clipboard_c *cb, const char *src, int length, int mode);
bool c_has_ownership(clipboard_c *cb, int mode);
char *c_text_ex(clipboard_c *cb, int *length, int mode);
void c_clear(clipboard_c *cb, int mode);

#ifdef __cplusplus
}
#endif

#endif
