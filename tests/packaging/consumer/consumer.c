/* An application of the installed libraries, built outside the project's
 * tree: asks the host-identification library for the user kind, and for its
 * explanation, and makes a clipboard context (none without a display).
 * Prints the identifier. */
#include <stdio.h>
#include <string.h>

#include "clipboard.h"
#include "tav.h"
#include "tav_explain.h"

int main(void) {
    char text[TAV_HOSTID_TEXT_SIZE] = {0};
    TAV_HANDLE handle = tav_init(".", ".", "");
    if (!handle || tav_stat(handle) != 0) {
        fprintf(stderr, "consumer: tav_init status %d\n", tav_stat(handle));
        tav_close(handle);
        return 1;
    }
    const char *found = tav_hostid(handle, HOSTKIND_USER, text);
    char **all = tav_all_hostids(handle, HOSTKIND_ETHER);
    tav_all_hostids_free(all);
    tav_explanation *explained = tav_explain(handle, HOSTKIND_USER, NULL);
    const int explained_same = explained && explained->id_count == 1 && strcmp(explained->ids[0].text, text) == 0;
    tav_explanation_free(explained);
    tav_close(handle);
    if (!found || strncmp(text, "user=", 5) != 0) {
        fprintf(stderr, "consumer: no user identifier\n");
        return 1;
    }
    if (!explained_same) {
        fprintf(stderr, "consumer: the explanation names another identifier\n");
        return 1;
    }

    clipboard_c *cb = clipboard_new(NULL);
    clipboard_free(cb);

    printf("%s\n", text);
    return 0;
}
