// The user name of the process's real user, normalised, and the host name.
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tav_internal.h"

namespace {

// Character classes of the "C" locale, independent of the process's locale.
bool c_upper(unsigned char c) { return c >= 'A' && c <= 'Z'; }
bool c_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

void _tav_username_from(char *dst, int size, const char *raw) {
    if (!dst || size <= 0) return;
    _tav_strncpy(dst, raw ? raw : "???", size - 1);
    dst[size - 1] = '\0';
    for (char *p = dst; *p; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c_upper(c)) c = static_cast<unsigned char>(c - 'A' + 'a');
        if (c_space(c)) {
            c = '_';
        } else if (c == '&') {
            c = 'A';
        } else if (c == '"') {
            c = 'Q';
        } else if (c == '>') {
            c = 'G';
        } else if (c == '<') {
            c = 'L';
        }
        *p = static_cast<char>(c);
    }
}

void _tav_getusername(char *dst, int size) {
    const struct passwd *pw = getpwuid(getuid());
    _tav_username_from(dst, size, pw ? pw->pw_name : nullptr);
}

void _tav_gethostname(char *dst, int chars) {
    if (!dst || chars < 0) return;
    std::memset(dst, 0, static_cast<size_t>(chars) + 1);
    // The terminator gets room of its own: a name of the kernel's longest
    // (64 characters) into 64 bytes is copied whole but fails with
    // ENAMETOOLONG. A longer name keeps what fits.
    if (gethostname(dst, static_cast<size_t>(chars) + 1) != 0 && errno != ENAMETOOLONG) dst[0] = '\0';
    dst[chars] = '\0';
}
