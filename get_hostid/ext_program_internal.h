/* Launcher internals exposed for tests. */
#ifndef HOSTID_EXT_PROGRAM_INTERNAL_H
#define HOSTID_EXT_PROGRAM_INTERNAL_H

#ifdef __cplusplus
extern "C" {
#endif

/* Splits `text` in place into *args, an array of *capacity entries made by
 * realloc_execvp_args (or null with *capacity 0), growing it by 100 null
 * entries whenever the next word and the terminating null would not fit.
 * Returns 1, or 0 when growing failed (*args then still holds the words
 * stored so far and stays the caller's to free). */
int ext_program_split(char *text, char ***args, int *capacity);

#ifdef __cplusplus
}
#endif

#endif /* HOSTID_EXT_PROGRAM_INTERNAL_H */
