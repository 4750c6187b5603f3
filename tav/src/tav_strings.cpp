// String copies of the library.
#include <cstring>

#include "tav_internal.h"

char *_tav_strsave(TAV_HANDLE handle, const char *s) {
    if (!s) return nullptr;
    const size_t len = std::strlen(s);
    // The bound keeps len + 1 within int for _tav_malloc's size argument; a longer string sets
    // TAV_ERR_MALLOC on the handle and gives null.
    if (len > static_cast<size_t>(__INT_MAX__) - 1) {
        _tav_set_status(handle, TAV_ERR_MALLOC, 0);
        return nullptr;
    }
    char *copy = static_cast<char *>(_tav_malloc(handle, static_cast<int>(len) + 1));
    if (!copy) return nullptr;
    std::memcpy(copy, s, len + 1);
    return copy;
}

void _tav_strncpy(char *dst, const char *src, int n) {
    if (!dst) return;
    if (n < 0) n = 0;
    int i = 0;
    if (src) {
        for (; i < n && src[i] != '\0'; ++i) dst[i] = src[i];
    }
    // Pads through dst[n], so dst must hold n + 1 bytes; e.g. n = 3 and src "ab" write 'a', 'b',
    // then '\0' into dst[2] and dst[3].
    for (; i <= n; ++i) dst[i] = '\0';
}
