/* A vendor's use of the library from C: only the public header. */
#include "public_api_from_c.h"

#include <stdio.h>
#include <string.h>

#include "tav.h"

/* Counts board_next calls since the last board_first; board_first resets it to 0, so each new
   enumeration yields "B2-88" once more. */
static int serial;

static int board_first(char *value, void *work) {
    (void)work;
    serial = 0;
    strcpy(value, "A1-77");
    return 0;
}

static int board_next(char *value, void *work) {
    (void)work;
    /* Post-increment: the first call after board_first sees 0 and yields "B2-88". Every later call
       returns 1, which ends the enumeration. */
    if (serial++ > 0) return 1;
    strcpy(value, "B2-88");
    return 0;
}

static void add_line(char *out, size_t size, const char *line) {
    const size_t used = strlen(out);
    /* snprintf cuts the line at the room left and still terminates it, so once out is full, later
       lines are simply dropped. */
    if (used < size) snprintf(out + used, size - used, "%s\n", line);
}

int c_vendor_round_trip(char *out, size_t size) {
    char buffer[TAV_HOSTID_TEXT_SIZE];
    char line[64];
    char **all;
    char **p;
    TAV_HANDLE h;

    if (size == 0) return 1;
    out[0] = '\0';
    h = tav_init(".", ".", "");
    if (!h || tav_stat(h) != 0) return 2;
    if (tav_add_isv_def_hostid_type(h, "board", 42, 1, board_first, board_next) != 0) return 3;
    if (!tav_hostid(h, 42, buffer)) return 4;
    add_line(out, size, buffer);
    all = tav_all_hostids(h, 42);
    if (!all) return 5;
    for (p = all; *p; ++p) add_line(out, size, *p);
    tav_all_hostids_free(all);
    /* tav_stat of a null handle gives the no-handle status, -101 in the context tests. */
    snprintf(line, sizeof line, "stat %d", tav_stat(NULL));
    add_line(out, size, line);
    snprintf(line, sizeof line, "close %d %d", tav_close(h), tav_close(NULL));
    add_line(out, size, line);
    return 0;
}
