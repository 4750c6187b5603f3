/* HTTP pieces of the cloud instance identifier client: reply parsing, URL
 * handling and the zone digest, as pure functions over bytes, plus the
 * composition of the identifier value and a seam for tests. */
#ifndef TAV_HTTP_H
#define TAV_HTTP_H

#ifdef __cplusplus
extern "C" {
#endif

/* Size of the zone digest's output area; the digest itself is 32 characters. */
#define TAV_DIGEST_AREA 100
#define TAV_DIGEST_CHARS 32
/* Work area for URLs, terminator included. */
#define TAV_URL_AREA 200

/* Position in `text` of the word after the first occurrence of `key` (its
 * first character matched exactly, the rest of its `keylen` characters
 * without regard to case) and the rest of that word and the white space after
 * it; the end of `text` when the key does not occur. */
const char *_get_http_value(const char *text, const char *key, int keylen);
/* HTTP status code of a raw reply (the number after the word that begins with
 * "HTTP"); 0 when there is none. */
int _get_http_stat(const char *reply);
/* Removes every CR and LF at the end of `reply`, overwriting them with zeros. */
void _tav_http_trim_line_ends(char *reply);
/* 1 when the first `length` bytes of `data` hold a header section ended by an
 * empty line and a Content-Length header whose body is complete, else 0. */
int _tav_http_reply_complete(const char *data, int length);
/* 1 when the reply announces a Content-Length longer than the body present in
 * its first `length` bytes, else 0. */
int _tav_http_reply_truncated(const char *data, int length);

/* "http://" plus the host part (and port) of `url`, in a block of
 * _tav_malloc (null: out of memory or no url). */
char *_get_url_hostname(const char *url);
/* Splits `name` (with or without a leading "http://") into the host name,
 * written into `host` (`host_size` bytes, always terminated), and the port,
 * returned: the number after the last ':' when it is 1 to 65535, else 80
 * with the colon left in the host name. */
int _tav_url_host_port(const char *name, char *host, int host_size);

/* Short name of a transport error code for the debug trace. */
const char *comm_err(int code);

/* Writes the 32-character digest of `zone` into `out` (TAV_DIGEST_AREA
 * bytes) and returns `out`; an empty digest when hashing fails. */
char *_tav_create_digest(const char *zone, char *out);
/* 1 when libcrypto, which computes the digest, can be loaded and has the
 * calls it needs; else 0, and no digest can be made. */
int _tav_digest_available(void);
/* Test seam: the file name libcrypto is loaded by (null restores the one
 * the library was built against); the next digest looks for it afresh. */
void _tav_digest_set_library(const char *soname);

/* The cloud identifier value before it is fitted into a record: the id cut
 * to 1024 characters, a dot, and the digest of `zone`. Writes at most
 * `size` - 1 characters into `out`, always terminated. */
void _tav_gc_compose(const char *id, const char *zone, char *out, int size);

/* Test seam: reads the BIOS vendor from `path` instead of the kernel's file
 * (null restores the kernel's file). */
void _tav_gc_set_bios_vendor_path(const char *path);

#ifdef __cplusplus
}
#endif

#endif /* TAV_HTTP_H */
