// Fuzzes the zone digest: its form (32 characters of the alphabet) and its
// normalisation (white space and letter case do not change it).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tav_http.h"

namespace {

// Stops the run when a digest invariant does not hold.
void require(bool ok) {
    if (!ok) std::abort();
}

std::string digest_of(const std::string &zone) {
    char out[TAV_DIGEST_AREA];
    std::memset(out, '#', sizeof out);
    _tav_create_digest(zone.c_str(), out);
    require(out[TAV_DIGEST_CHARS] == '\0');
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string zone(reinterpret_cast<const char *>(data), strnlen(reinterpret_cast<const char *>(data), size));
    const std::string d = digest_of(zone);
    require(d.size() == TAV_DIGEST_CHARS);
    require(d.find_first_not_of("0123456789abcdefghjkmnpqrstuvwxy") == std::string::npos);

    std::string upper = zone;
    for (char &c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    require(digest_of(upper) == d);

    std::string spaced;
    for (char c : zone) {
        spaced += c;
        spaced += (c & 1) ? " " : "\t\r\n";
    }
    require(digest_of(spaced) == d);
    return 0;
}
