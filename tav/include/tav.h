/* Host-identification library: gathers identifiers of this machine (hardware
 * addresses, IP addresses, host and user names, a cloud instance id, and
 * kinds defined by the application) and writes them in fixed text forms.
 *
 * A context (TAV_HANDLE) carries a sticky status: a failing operation stores
 * a negative TAV_ERR_* code that tav_stat() reports until the context is
 * closed. The library takes no locks; use a context from one thread. */
#ifndef TAV_H
#define TAV_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct tav_handle tav_handle;
typedef tav_handle *TAV_HANDLE;

/* Host identifier kinds. A number not listed here is a vendor-defined kind. */
enum {
    HOSTKIND_HOSTID32 = 1,
    HOSTKIND_STRING = 2,
    HOSTKIND_ETHER = 3,
    HOSTKIND_USER = 4,
    HOSTKIND_HOST = 5,
    HOSTKIND_IP = 6,
    HOSTKIND_INVALID = 9,
    HOSTKIND_SN = 10,
    HOSTKIND_DISKSN = 14,
    HOSTKIND_GC = 16,
    HOSTKIND_ISV = 18,
    HOSTKIND_IPV6 = 19
};

/* Size of a buffer that holds the text form of one identifier. */
#define TAV_HOSTID_TEXT_SIZE 77

/* Status codes stored in a context (tav_stat). */
enum {
    TAV_ERR_NO_HANDLE = -101,
    TAV_ERR_NETWORK = -103,
    TAV_ERR_WRITE = -104,
    TAV_ERR_READ = -105,
    TAV_ERR_INTERNAL = -110, /* with system error ELIBACC: libcrypto, for the cloud kind, cannot be loaded */
    TAV_ERR_NO_ETHER = -114,
    TAV_ERR_MALLOC = -115,
    TAV_ERR_SOCKET = -117,
    TAV_ERR_BAD_PARAM = -123,
    TAV_ERR_CONNECT_URL = -132
};

/* Sub-codes of TAV_ERR_BAD_PARAM, reported as the context's system error. */
enum {
    TAV_BAD_PARAM_REQUEST_TOO_LONG = -5,
    TAV_BAD_PARAM_PATH_TOO_LONG = -32
};

/* A vendor-defined identifier kind. first_value and next_value write one
 * NUL-terminated value into `value` (129 bytes) and return 0, or return
 * nonzero when there is no (further) value. `work` is a zero-filled area of
 * TAV_ISV_WORK_SIZE bytes shared by all calls of one gathering. next_value
 * may be null: the kind then has at most one identifier. */
#define TAV_ISV_VALUE_SIZE 129
#define TAV_ISV_WORK_SIZE 3104
#define TAV_ISV_KEYWORD_SIZE 12

typedef int (*tav_isv_value_fn)(char *value, void *work);

typedef struct isv_def_hostid_type {
    struct isv_def_hostid_type *next;
    char keyword[TAV_ISV_KEYWORD_SIZE];
    int type;
    int subtype;
    tav_isv_value_fn first_value;
    tav_isv_value_fn next_value;
} isv_def_hostid_type;

/* Creates a context. Returns null only when the context cannot be allocated;
 * otherwise check tav_stat(). */
TAV_HANDLE tav_init(const char *path1, const char *path2, const char *extra);
/* The context's status: 0, a negative TAV_ERR_* code, or TAV_ERR_NO_HANDLE
 * for a null handle. */
int tav_stat(TAV_HANDLE handle);
/* Releases the context: 0, or -1 for a null or not fully created context. */
int tav_close(TAV_HANDLE handle);

/* Appends a vendor-defined kind to the context. `keyword` (at most 11
 * characters) labels its text form, `type` is the kind number it serves.
 * Returns 0, or a negative TAV_ERR_* code (also stored in the context). */
int tav_add_isv_def_hostid_type(TAV_HANDLE handle, const char *keyword, int type, int subtype,
                                tav_isv_value_fn first_value, tav_isv_value_fn next_value);

/* Writes the text form of the first identifier of `kind` into `buffer`
 * (TAV_HOSTID_TEXT_SIZE bytes). Returns null when gathering failed (buffer
 * empty), the constant "invalid" when nothing was found (buffer "invalid"),
 * otherwise a constant empty text: read the identifier from `buffer`. */
const char *tav_hostid(TAV_HANDLE handle, int kind, char *buffer);
/* All identifiers of `kind`, as a null-terminated array of texts owned by
 * the caller (release with tav_all_hostids_free), or null on failure. */
char **tav_all_hostids(TAV_HANDLE handle, int kind);
void tav_all_hostids_free(char **array);

#ifdef __cplusplus
}
#endif

#endif /* TAV_H */
