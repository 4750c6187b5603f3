/*
 * Scans interface indexes 0 through 99999 with ioctl name and hardware-address requests on one
 * IPv4 stream socket. It keeps, in index order, each nonzero address of an interface whose name
 * lacks "dummy", along with the status and errno a context is expected to end with. describe
 * renders an outcome as text, so a test can compare a library scan with this one by a single
 * string equality.
 */
#include "ether_oracle.h"

#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tavnet {

std::string EtherOutcome::describe() const {
    std::string out;
    char line[64];
    for (const auto &a : addresses) {
        std::snprintf(line, sizeof line, "%02x%02x%02x%02x%02x%02x\n", a[0], a[1], a[2], a[3], a[4], a[5]);
        out += line;
    }
    std::snprintf(line, sizeof line, "stat %d syserr %d", stat, syserr);
    return out + line;
}

EtherOutcome literal_ether_scan() {
    EtherOutcome outcome;
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        outcome.stat = -117;
        outcome.syserr = errno;
        return outcome;
    }
    struct ifreq request;
    std::memset(&request, 0, sizeof request);
    for (int index = 0; index <= 99999; ++index) {
        request.ifr_ifindex = index;
        if (ioctl(fd, SIOCGIFNAME, &request) != 0) continue;
        char name[IFNAMSIZ + 1] = {};
        std::memcpy(name, request.ifr_name, IFNAMSIZ);
        if (std::strstr(name, "dummy")) continue;
        // Only errno decides whether the address request failed, so it is cleared first.
        errno = 0;
        ioctl(fd, SIOCGIFHWADDR, &request);
        if (errno != 0) continue;
        std::array<int, 6> address;
        bool zero = true;
        for (int i = 0; i < 6; ++i) {
            // Through unsigned char, so bytes above 0x7f stay within 0..255 and print as two
            // digits.
            address[i] = static_cast<unsigned char>(request.ifr_hwaddr.sa_data[i]);
            zero = zero && address[i] == 0;
        }
        if (zero) continue;
        outcome.addresses.push_back(address);
    }
    if (outcome.addresses.empty()) {
        outcome.stat = -114;
        // With nothing found, syserr is the errno of the last request that failed, such as ENODEV
        // from the name request of an empty index.
        outcome.syserr = errno;
    }
    close(fd);
    return outcome;
}

}  // namespace tavnet
