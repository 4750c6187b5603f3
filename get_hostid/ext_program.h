/* Launcher for external programs: runs a command line, split into words
 * without a shell, in a child process whose standard streams come from a
 * small record, and waits for its exit status. */
#ifndef HOSTID_EXT_PROGRAM_H
#define HOSTID_EXT_PROGRAM_H

#include <stdint.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Launch record, owned by the caller. A record cleared to zeros with only
 * `command` set runs the program with standard input, output and error on
 * "/dev/null". */
typedef struct ext_program {
    /* Program name and arguments. Words are separated by spaces, tabs, line
     * feeds and carriage returns; a double-quoted part keeps its spaces and
     * a double quote never becomes part of an argument. Not modified. */
    char *command;
    /* Directory the child changes into before running the program, or null. */
    char *workdir;
    /* Nonzero: the child's standard input is the read end of a new pipe and
     * the caller keeps the write end, pipe_fds[1], and closes it. */
    int32_t use_pipe;
    /* Nonzero: the child leads a new process group. */
    int32_t new_group;
    /* The child's process id, set by ext_program_exe. */
    pid_t pid;
    /* Null, or the address of a variable holding the path of the file that
     * receives the child's standard output (replaced, mode 0644 less umask). */
    char **stdout_path;
    /* As stdout_path, for standard error; the same address as stdout_path
     * sends standard error into standard output's file. */
    char **stderr_path;
    /* The pipe when use_pipe is set: read end, then write end. */
    int32_t pipe_fds[2];
} ext_program;

/* Starts the record's command in a child process. Returns the child's id,
 * or 0 with *status set to EXT_PROGRAM_NO_MEMORY, EXT_PROGRAM_IO_FAILED or
 * EXT_PROGRAM_FORK_FAILED; *status is 0 when a child was started. A program
 * that cannot be run still gives a child, which ends at once with exit
 * status 255. */
int ext_program_exe(ext_program *prog, int *status);

/* Waits for the record's child with waitpid and `flags` (0 or WNOHANG).
 * With flags 0: the exit status (0 to 255), or -1 when the wait failed or
 * the child did not end through exit. With nonzero flags: always -1, and a
 * child that had already ended is collected all the same. */
int ext_program_wait(ext_program *prog, int flags);

/* Enlarges a null-terminated argument array of *capacity entries by `count`
 * null entries and adds `count` to *capacity. A null array makes a new one.
 * On failure returns null and leaves the array and *capacity unchanged.
 * Release the array with free(). */
char **realloc_execvp_args(char **args, int *capacity, int count);

#ifdef __cplusplus
}
#endif

#endif /* HOSTID_EXT_PROGRAM_H */
