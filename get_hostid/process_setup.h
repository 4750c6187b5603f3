/* What the tool puts right in the process state it inherits, before it
 * opens anything. */
#ifndef HOSTID_PROCESS_SETUP_H
#define HOSTID_PROCESS_SETUP_H

#ifdef __cplusplus
extern "C" {
#endif

/* Opens "/dev/null" onto each of descriptors 0, 1 and 2 that is closed, so
 * that no later descriptor (the X connection above all) becomes a standard
 * stream, and restores the default SIGCHLD action, without which the dialog
 * programs' exit statuses could not be collected. Call it first in main. */
void process_setup(void);

#ifdef __cplusplus
}
#endif

#endif /* HOSTID_PROCESS_SETUP_H */
