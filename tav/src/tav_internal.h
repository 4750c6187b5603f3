/* Internal structures and operations of the host-identification library.
 * Public operations begin with tav_, internal ones with _tav_. */
#ifndef TAV_INTERNAL_H
#define TAV_INTERNAL_H

#include <stdint.h>

#include "tav.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TAV_MAGIC 12
#define TAV_MAX_PATH_CHARS 1024
#define TAV_USERNAME_SIZE 33
#define TAV_HOSTNAME_SIZE 65
#define TAV_ISV_DATA_SIZE 33
#define TAV_TEXT_CHARS 64 /* characters of a hostid_entry text, terminator not counted */

struct tav_ether_observer;

struct tav_handle {
    int32_t magic;
    char username[TAV_USERNAME_SIZE];
    char hostname[TAV_HOSTNAME_SIZE];
    char isv_data[TAV_ISV_DATA_SIZE];
    int32_t stat;
    int32_t syserr;
    isv_def_hostid_type *isv_def_hostid_types;
    char *path1;
    char *path2;
    char *extra;
    /* Sees the hardware-address scan's steps while an explanation is made
     * (tav_explain.c); null otherwise. */
    struct tav_ether_observer *ether_observer;
    /* The context is as large as the work area handed to vendor routines. */
    char reserved[2920];
};

#ifdef __cplusplus
static_assert(sizeof(struct tav_handle) == TAV_ISV_WORK_SIZE, "tav_handle is 3104 bytes");
#endif

/* Every list node of the library begins with these two links. */
typedef struct tav_list_node {
    struct tav_list_node *first;
    struct tav_list_node *next;
} tav_list_node;

/* One host identifier; a node of the library's lists. */
typedef struct hostid_entry {
    struct hostid_entry *first;
    struct hostid_entry *next;
    int32_t kind;
    int32_t subtype;
    isv_def_hostid_type *isv_def;
    union {
        char text[TAV_TEXT_CHARS + 1];
        uint32_t number;
        int32_t hwaddr[6];
        struct {
            int32_t count;
            int32_t parts[16];
        } addr;
    } value;
} hostid_entry;

/* Library context (tav_init.c, tav_stat.c, tav_malloc.c, tav_strings.c, tav_util.c) */
void *_tav_malloc(TAV_HANDLE handle, int size);
void _tav_free(void *block);
char *_tav_strsave(TAV_HANDLE handle, const char *s);
void _tav_strncpy(char *dst, const char *src, int n);
void _tav_getusername(char *dst, int size);
void _tav_set_status(TAV_HANDLE handle, int stat, int syserr);
/* The normalisation of _tav_getusername applied to a raw login name (null:
 * no user database entry, giving "???"); writes at most size - 1 characters. */
void _tav_username_from(char *dst, int size, const char *raw);
/* The host name, at most `chars` characters of it, into `dst` (`chars` + 1
 * bytes), always terminated; empty when it cannot be read. */
void _tav_gethostname(char *dst, int chars);

/* Test seam (tav_malloc.c), inert unless armed: after _tav_malloc_fail_at(nth,
 * count), the calls of _tav_malloc numbered nth .. nth + count - 1 from the
 * arming on (0-based) fail with errno ENOMEM; count < 0 fails every call from
 * nth on; nth < 0 disarms. _tav_malloc_calls() counts the calls since arming. */
void _tav_malloc_fail_at(long nth, long count);
long _tav_malloc_calls(void);

/* Lists (tav_lists.c): work on any node type that begins with first/next. */
void _tav_list_link(void *node, void *first_var);
void *_tav_list_unlink(void *node, void *first);
void _tav_list_free(void *node);
void _tav_free_isv_def_hostid_types(isv_def_hostid_type *first);

/* Host identifiers (tav_gethostid.c, tav_asc_hostid.c) */
int _tav_gethostid(TAV_HANDLE handle, hostid_entry **list_out, int kind);
const char *_tav_asc_hostid(const hostid_entry *entry, char *buffer);
void _tav_freehostid(hostid_entry *list);

/* Network-interface identifiers (tav_gethostid_net.c) */
void get_linux_ether_addr(TAV_HANDLE handle, hostid_entry *entry);
void _tav_gather_ip(TAV_HANDLE handle, hostid_entry *entry);
void _tav_gather_ipv6(TAV_HANDLE handle, hostid_entry *entry);
struct sockaddr;
struct sockaddr_in6;
void _tav_hostid_ipaddr(const struct sockaddr *address, hostid_entry *entry);
/* Fill steps of the address gatherers: fill `tail` itself when `first` is
 * nonzero, else a new record linked after it. Return the record filled (the
 * new end of the list), or null when it cannot be allocated (-110). */
hostid_entry *fillin_ip_addr(TAV_HANDLE handle, hostid_entry *tail, int first, uint32_t address_be);
hostid_entry *fillin_ipv6_addr(TAV_HANDLE handle, hostid_entry *tail, int first,
                               const struct sockaddr_in6 *address);

/* Cloud instance identifier (tav_gethostid_gc.c): writes the value into
 * `text` (TAV_TEXT_CHARS + 1 bytes), or makes it empty. */
void _tav_get_google_cloud_id(TAV_HANDLE handle, char *text);

#ifdef __cplusplus
}
#endif

#endif /* TAV_INTERNAL_H */
