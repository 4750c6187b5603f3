/* The tool's informational options: --help (or -h) and --version. */
#ifndef HOSTID_INFO_OPTIONS_H
#define HOSTID_INFO_OPTIONS_H

/* When the first argument is exactly "--help", "-h" or "--version", prints
 * the usage or the version on standard output and returns 1: the tool then
 * exits with 0 without retrieving anything. Returns 0 for any other command
 * line, which keeps its usual meaning. */
int print_info_option(int argc, char **argv);

#endif /* HOSTID_INFO_OPTIONS_H */
