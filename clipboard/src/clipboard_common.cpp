// Window-system-neutral wrappers over the back end's full-parameter forms.
#include "clipboard.h"

bool clipboard_set_text(clipboard_c *cb, const char *src) {
    return clipboard_set_text_ex(cb, src, -1, LCB_CLIPBOARD);
}

char *clipboard_text(clipboard_c *cb) { return clipboard_text_ex(cb, nullptr, LCB_CLIPBOARD); }
