/* Stream transport of the host-identification library: TCP connections with
 * a bounded connection wait, one send per write, one wait and one receive per
 * read, and a transport error code (-2xx) with its system error per handle. */
#ifndef TAV_COMM_H
#define TAV_COMM_H

#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

struct addrinfo;

/* Connection kinds. */
#define TAV_COMM_KIND_CLIENT 2

/* Width of the handle's descriptor sets, in bits. Waits use poll(), so a
 * descriptor at or above this width still works; it is just not recorded. */
#define TAV_COMM_FDSET_BITS 16384

typedef struct tav_comm_fdset {
    uint64_t bits[TAV_COMM_FDSET_BITS / 64];
} tav_comm_fdset;

/* Transport error codes, kept in tav_comm_handle.error. */
enum {
    TAV_COMM_OK = 0,
    TAV_COMM_NO_ERROR = -200,
    TAV_COMM_NOHANDLE = -201,
    TAV_COMM_EOF = -202,
    TAV_COMM_TIMEOUT = -203,
    TAV_COMM_TOOBIG = -204,
    TAV_COMM_CLONE = -205,
    TAV_COMM_INTR = -206,
    TAV_COMM_TOOMANY = -207,
    TAV_COMM_ACCEPT = -208,
    TAV_COMM_BIND = -209,
    TAV_COMM_CONNECT = -210,
    TAV_COMM_MALLOC = -211,
    TAV_COMM_RECEIVE = -212,
    TAV_COMM_SELECT = -213,
    TAV_COMM_SEND = -214,
    TAV_COMM_SOCKET = -215,
    TAV_COMM_BADHOST = -216,
    TAV_COMM_SETSOCKOPT = -217,
    TAV_COMM_ADDR = -218
};

/* One connection; a node of the library's lists (never linked for a stream
 * connection). Created by _tav_comm_newhandle, freed by the close calls. */
typedef struct tav_comm_handle {
    struct tav_comm_handle *first;
    struct tav_comm_handle *next;
    int kind;
    int error;    /* last transport error code, 0 when none */
    int syserr;   /* errno (or resolver code for -216) that came with error */
    int errcount; /* consecutive failures; reset by every success */
    int trace;    /* 1 when COMMTRACE named a trace file */
    FILE *tracefile;
    int sock; /* -1 while there is none */
    tav_comm_fdset fds;
    tav_comm_fdset ready;
} tav_comm_handle;

/* Transfer buffer, owned by the caller; `data` points at `capacity` bytes. */
typedef struct tav_comm_buffer {
    int stat;
    tav_comm_handle *handle;
    char *cursor; /* where the next received bytes go */
    int length;   /* write: bytes to send; read: wanted on entry, received on return */
    int wanted;
    int capacity;
    char *data;
} tav_comm_buffer;

tav_comm_handle *_tav_comm_newhandle(void);
/* Connects to `host` (null: this machine's name) at `port`. Returns null only
 * when the handle cannot be allocated; otherwise check `error`. */
tav_comm_handle *_tav_comm_open(int port, const char *host, int kind, int timeout_s);
tav_comm_handle *_c_open(const struct addrinfo *address, int kind, int timeout_s, int port);
/* 0 on success, 1 when refused before sending, 2 when sending failed. */
int _tav_comm_write(tav_comm_buffer *cb);
/* Bytes received (> 0), or -1 with the reason in the handle's error. A
 * negative `ms` waits without limit. */
int _tav_comm_read(tav_comm_buffer *cb, int ms);
int _c_read(tav_comm_buffer *cb, int ms);
void _tav_comm_close(tav_comm_handle *handle);
void _tav_comm_close_only(tav_comm_handle *handle);
const char *_tav_comm_errstring(const tav_comm_handle *handle);

#ifdef __cplusplus
}
#endif

#endif /* TAV_COMM_H */
