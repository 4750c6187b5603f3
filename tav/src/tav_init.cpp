// Creation and release of a library context, and the registration of
// vendor-defined identifier kinds.
#include <unistd.h>

#include <cstring>

#include "tav_internal.h"

namespace {

// A copy of a creation string, or null (dropped silently when it cannot be
// allocated).
char *copy_creation_string(const char *s) {
    // A null source yields null without an allocation. A failed allocation also yields null, and
    // no status is recorded, because no context exists yet.
    if (!s) return nullptr;
    const size_t len = std::strlen(s);
    // Stops lengths whose terminator would push the size past INT_MAX, since _tav_malloc takes its
    // size as an int.
    if (len > static_cast<size_t>(__INT_MAX__) - 1) return nullptr;
    char *copy = static_cast<char *>(_tav_malloc(nullptr, static_cast<int>(len) + 1));
    if (copy) std::memcpy(copy, s, len + 1);
    return copy;
}

// A null path is never too long. A path of exactly 1024 characters passes, and one of 1025 is
// refused.
bool too_long(const char *path) { return path && std::strlen(path) > TAV_MAX_PATH_CHARS; }

}  // namespace

TAV_HANDLE tav_init(const char *path1, const char *path2, const char *extra) {
    const bool refused = too_long(path1) || too_long(path2);
    // A too-long path is not copied, but the other strings are still copied here and freed below
    // when the context is refused.
    char *copy1 = too_long(path1) ? nullptr : copy_creation_string(path1);
    char *copy2 = too_long(path2) ? nullptr : copy_creation_string(path2);
    char *copy3 = copy_creation_string(extra);

    TAV_HANDLE h = static_cast<TAV_HANDLE>(_tav_malloc(nullptr, static_cast<int>(sizeof(tav_handle))));
    if (!h || refused) {
        // Nothing else owns the copies: a refused context keeps none of them.
        _tav_free(copy1);
        _tav_free(copy2);
        _tav_free(copy3);
        // A refused context comes back with its status set but its magic still 0 from the
        // zero-filled block, so calls that check magic reject it. When allocation failed, the
        // caller gets null and no status.
        if (h) _tav_set_status(h, TAV_ERR_BAD_PARAM, TAV_BAD_PARAM_PATH_TOO_LONG);
        return h;
    }

    // Each field is one byte longer than the count passed, e.g. 65 bytes for 64 host-name
    // characters plus the terminator.
    _tav_getusername(h->username, TAV_USERNAME_SIZE - 1);
    _tav_gethostname(h->hostname, TAV_HOSTNAME_SIZE - 1);

    h->path1 = copy1;
    h->path2 = copy2;
    h->extra = copy3;
    // Magic is set last, so only a fully set up context passes the magic checks.
    h->magic = TAV_MAGIC;
    return h;
}

int tav_close(TAV_HANDLE handle) {
    if (!handle || handle->magic != TAV_MAGIC) return -1;
    _tav_free(handle->path1);
    _tav_free(handle->path2);
    _tav_free(handle->extra);
    _tav_free_isv_def_hostid_types(handle->isv_def_hostid_types);
    // Zeroing clears the magic and the pointers in the block before it is released.
    std::memset(handle, 0, sizeof *handle);
    _tav_free(handle);
    return 0;
}

int tav_add_isv_def_hostid_type(TAV_HANDLE handle, const char *keyword, int type, int subtype,
                                tav_isv_value_fn first_value, tav_isv_value_fn next_value) {
    if (!handle) return TAV_ERR_NO_HANDLE;
    // The keyword must leave room for its terminator. next_value may be null; only first_value is
    // required.
    if (handle->magic != TAV_MAGIC || !keyword || std::strlen(keyword) >= TAV_ISV_KEYWORD_SIZE ||
        !first_value) {
        _tav_set_status(handle, TAV_ERR_BAD_PARAM, 0);
        return TAV_ERR_BAD_PARAM;
    }
    isv_def_hostid_type *def =
        static_cast<isv_def_hostid_type *>(_tav_malloc(handle, static_cast<int>(sizeof(isv_def_hostid_type))));
    // _tav_malloc has already recorded TAV_ERR_MALLOC on the context.
    if (!def) return TAV_ERR_MALLOC;
    _tav_strncpy(def->keyword, keyword, TAV_ISV_KEYWORD_SIZE - 1);
    def->type = type;
    def->subtype = subtype;
    def->first_value = first_value;
    def->next_value = next_value;
    // Definitions are appended at the tail, so they keep registration order. Duplicate keywords
    // are not checked.
    isv_def_hostid_type **tail = &handle->isv_def_hostid_types;
    while (*tail) tail = &(*tail)->next;
    *tail = def;
    return 0;
}
