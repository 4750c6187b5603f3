/* Retrieval of the machine's HostID and its console message. */
#ifndef HOSTID_RETRIEVAL_H
#define HOSTID_RETRIEVAL_H

#ifdef __cplusplus
extern "C" {
#endif

/* Size of the buffer that receives the HostID text. */
#define HOSTID_BUFFER_SIZE 96

/* Writes the HostID into `hostid` (HOSTID_BUFFER_SIZE bytes) and returns its
 * kind (HOSTKIND_ETHER or HOSTKIND_USER), or a negative result code. */
int get_hostid(char *hostid);
/* Prints the success message for a `code` of 0 or more, else the failure
 * message with `code`, on standard output. */
void console_hostid(int code, const char *hostid);

#ifdef __cplusplus
}
#endif

#endif /* HOSTID_RETRIEVAL_H */
