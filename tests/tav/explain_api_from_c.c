/* The explanation interface used from a C translation unit: only the public
 * headers. */
#include <string.h>

#include "tav.h"
#include "tav_explain.h"

/* Explains HOSTKIND_USER and returns 0 when the explanation holds one
 * identifier equal to `expected`, with no interface, and a JSON text that
 * begins as an object; else the number of the check that failed. */
int c_explain_user(const char *expected) {
    int result = 0;
    TAV_HANDLE h = tav_init(".", ".", "");
    tav_explanation *e;
    if (!h) return 1;
    e = tav_explain(h, HOSTKIND_USER, NULL);
    if (!e) {
        result = 2;
    } else if (e->id_count != 1 || strcmp(e->ids[0].text, expected) != 0) {
        result = 3;
    } else if (e->ids[0].interface != -1 || e->interface_count != 0 || !e->found) {
        result = 4;
    } else if (!e->json || e->json[0] != '{' || strcmp(e->kind_name, "user") != 0) {
        result = 5;
    }
    tav_explanation_free(e);
    tav_close(h);
    return result;
}
