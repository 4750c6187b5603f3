/* Dialog front ends and the dialog loop, exposed for tests. */
#ifndef HOSTID_DIALOG_INTERNAL_H
#define HOSTID_DIALOG_INTERNAL_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Title of every dialog. */
#define DIALOG_TITLE "Tessane HostID Tool"

/* A message with a single button (the failure message). */
#define DIALOG_MODE_INFO 1
/* A question with the buttons Retry and Cancel (the HostID). */
#define DIALOG_MODE_RETRY 2

/* Formats the command line for `message` in `mode` into `command` (of
 * `size` bytes) and returns the single-shot flag: 1 when the dialog has no
 * Retry button, 0 when it has. */
typedef int (*dialog_prepare_fn)(char *command, size_t size, const char *message, int mode);

/* Writes the HostID text as it goes into the message template into `out`
 * (of `size` bytes, always terminated). */
typedef void (*dialog_quote_fn)(char *out, size_t size, const char *hostid);

typedef struct dialog_frontend {
    const char *program;          /* name looked up on PATH */
    const char *success_template; /* one %s: the HostID */
    const char *failure_template; /* one %d: the result code */
    dialog_quote_fn quote_hostid;
    dialog_prepare_fn prepare;
} dialog_frontend;

/* zenity, kdialog and xterm, in the order they are tried. */
extern const dialog_frontend dialog_frontends[3];
#define DIALOG_FRONTEND_COUNT 3

int prep_zenity_command_line(char *command, size_t size, const char *message, int mode);
int prep_kdialog_command_line(char *command, size_t size, const char *message, int mode);
int prep_xterm_command_line(char *command, size_t size, const char *message, int mode);

/* Shows the dialog of one front end as often as the user asks for it.
 * Returns 0, EXT_PROGRAM_NO_MEMORY, EXT_PROGRAM_FORK_FAILED,
 * EXT_PROGRAM_IO_FAILED or DIALOG_UNAVAILABLE. */
int dialog_hostid_linux_attempt(int code, const char *hostid, const dialog_frontend *frontend);
/* Tries the front ends in order while they are unavailable. */
int dialog_hostid_linux(int code, char *hostid);

#ifdef __cplusplus
}
#endif

#endif /* HOSTID_DIALOG_INTERNAL_H */
