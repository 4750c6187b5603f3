/* Result codes of the HostID tool. A retrieval result of 0 or more is the
 * kind of identifier found (HOSTKIND_ETHER or HOSTKIND_USER); a negative
 * value is one of these codes or a library status passed on unchanged. */
#ifndef HOSTID_RESULT_H
#define HOSTID_RESULT_H

enum hostid_result {
    HOSTID_NOT_FOUND = -500,
    EXT_PROGRAM_FORK_FAILED = -600,
    EXT_PROGRAM_CHDIR_FAILED = -601,
    EXT_PROGRAM_IO_FAILED = -602,
    EXT_PROGRAM_NO_MEMORY = -604,
    DIALOG_UNAVAILABLE = -605
};

#endif /* HOSTID_RESULT_H */
