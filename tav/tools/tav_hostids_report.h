// tav_hostids --json / --explain: descriptions of the identifiers of each
// kind, for support, made by tav_explain.
#ifndef TAV_HOSTIDS_REPORT_H
#define TAV_HOSTIDS_REPORT_H

#include <cstdio>

// Turns a kind argument (name or number) into its number.
typedef bool (*kind_parser)(const char *arg, int *kind);

// True when the first argument asks for a description instead of the list.
bool report_requested(int argc, char **argv);
// Runs tav_hostids in description mode; returns the exit status: 0 when a
// kind had an identifier other than "invalid", 1 otherwise, 2 for a usage
// error.
int report_main(int argc, char **argv, kind_parser parse_kind);
// The usage lines of the description mode.
void report_usage(FILE *out);

#endif /* TAV_HOSTIDS_REPORT_H */
