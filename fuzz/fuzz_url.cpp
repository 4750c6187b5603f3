// Fuzzes the URL handling of the cloud identifier's client: the normalised
// "http://host[:port]" copy and its split into host name and port.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tav_http.h"
#include "tav_internal.h"

namespace {

// Stops the run when a parsing invariant does not hold.
void require(bool ok) {
    if (!ok) std::abort();
}

// Checks one host and port split of `name` into a host area of `size` bytes.
void check_split(const char *name, int size) {
    std::string area(static_cast<size_t>(size) + 8, '#');
    const int port = _tav_url_host_port(name, area.data(), size);
    require(port >= 1 && port <= 65535);
    require(std::strlen(area.c_str()) < static_cast<size_t>(size));
    require(area.compare(static_cast<size_t>(size), 8, "########") == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string url(reinterpret_cast<const char *>(data), size);
    char *hostname = _get_url_hostname(url.c_str());
    require(hostname != nullptr);
    const size_t len = std::strlen(hostname);
    require(len < TAV_URL_AREA);
    require(std::strncmp(hostname, "http://", 7) == 0);
    require(std::strchr(hostname + 7, '/') == nullptr);
    check_split(hostname, TAV_URL_AREA);
    check_split(url.c_str(), TAV_URL_AREA);
    check_split(url.c_str(), 4);
    _tav_free(hostname);
    return 0;
}
