// IPv4 addresses of the interfaces (HOSTKIND_IP), IPv6 addresses of the host
// name (HOSTKIND_IPV6), and socket addresses turned into records.
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "tav_netif.h"

namespace {

constexpr size_t kHostNameSize = 64;
constexpr int kIpv4Parts = 4;
constexpr int kIpv6Parts = 16;
constexpr unsigned char kLoopbackOctet = 127;

// Releases a list made by if_nameindex.
struct name_index_free {
    void operator()(struct if_nameindex *list) const { if_freenameindex(list); }
};
using name_index_list = std::unique_ptr<struct if_nameindex, name_index_free>;

// Releases a resolver result.
struct addrinfo_free {
    void operator()(struct addrinfo *list) const { freeaddrinfo(list); }
};
using addrinfo_list = std::unique_ptr<struct addrinfo, addrinfo_free>;

// Reads the host name into `name` (kHostNameSize bytes), always terminated;
// a failure or a longer name leaves what fits, an error leaves it empty.
void read_host_name(char (&name)[kHostNameSize]) {
    std::memset(name, 0, sizeof name);
    if (gethostname(name, sizeof name) != 0 && errno != ENAMETOOLONG) name[0] = '\0';
    name[kHostNameSize - 1] = '\0';
}

// The record a fill step writes: `tail` itself for the first address, else a
// new record linked after it; null (and -110) when that cannot be allocated.
hostid_entry *record_to_fill(TAV_HANDLE handle, hostid_entry *tail, int first) {
    if (first) return tail;
    auto *record = static_cast<hostid_entry *>(_tav_malloc(handle, static_cast<int>(sizeof(hostid_entry))));
    if (!record) {
        _tav_set_status(handle, TAV_ERR_INTERNAL, 0);
        return nullptr;
    }
    tail->next = record;
    return record;
}

// Makes `record` an IP record of the four octets of a network-order address.
void set_ipv4(hostid_entry *record, const void *address_be) {
    const auto *octets = static_cast<const unsigned char *>(address_be);
    record->kind = HOSTKIND_IP;
    record->value.addr.count = kIpv4Parts;
    for (int i = 0; i < kIpv4Parts; ++i) record->value.addr.parts[i] = octets[i];
}

// Makes `record` an IPv6 record of the sixteen bytes of an address.
void set_ipv6(hostid_entry *record, const struct in6_addr &address) {
    record->kind = HOSTKIND_IPV6;
    record->value.addr.count = kIpv6Parts;
    for (int i = 0; i < kIpv6Parts; ++i) record->value.addr.parts[i] = address.s6_addr[i];
}

// Marks a list with nothing found.
void mark_nothing_found(hostid_entry *first) {
    first->kind = HOSTKIND_INVALID;
    first->value.addr.count = 0;
}

// Asks for the IPv4 address of the interface `name`; false when it has none.
bool interface_ipv4(int fd, const char *name, struct in_addr *address) {
    struct ifreq request;
    std::memset(&request, 0, sizeof request);
    // At most IFNAMSIZ bytes, NUL-padded; a name of IFNAMSIZ characters or
    // more (which the kernel never reports) is refused rather than cut.
    const size_t len = strnlen(name, IFNAMSIZ);
    if (len >= IFNAMSIZ) return false;
    std::memcpy(request.ifr_name, name, len);
    if (ioctl(fd, SIOCGIFADDR, &request) != 0) return false;
    struct sockaddr_in in;
    std::memcpy(&in, &request.ifr_addr, sizeof in);
    *address = in.sin_addr;
    return true;
}

// Walks the interfaces in the order the system lists them and appends each
// IPv4 address outside 127.0.0.0/8; returns whether one was taken.
bool gather_interface_addresses(TAV_HANDLE handle, hostid_entry *first, int fd) {
    name_index_list interfaces(if_nameindex());
    if (!interfaces) return false;
    hostid_entry *tail = first;
    bool taken = false;
    for (const struct if_nameindex *it = interfaces.get(); it->if_index != 0 || it->if_name; ++it) {
        struct in_addr address;
        if (!it->if_name || !interface_ipv4(fd, it->if_name, &address)) continue;
        if (reinterpret_cast<const unsigned char *>(&address)[0] == kLoopbackOctet) continue;
        hostid_entry *filled = fillin_ip_addr(handle, tail, taken ? 0 : 1, address.s_addr);
        if (!filled) break;
        tail = filled;
        taken = true;
    }
    return taken;
}

}  // namespace

hostid_entry *fillin_ip_addr(TAV_HANDLE handle, hostid_entry *tail, int first, uint32_t address_be) {
    if (!tail) return nullptr;
    hostid_entry *record = record_to_fill(handle, tail, first);
    if (record) set_ipv4(record, &address_be);
    return record;
}

hostid_entry *fillin_ipv6_addr(TAV_HANDLE handle, hostid_entry *tail, int first,
                               const struct sockaddr_in6 *address) {
    if (!tail || !address) return nullptr;
    hostid_entry *record = record_to_fill(handle, tail, first);
    if (record) set_ipv6(record, address->sin6_addr);
    return record;
}

void _tav_gather_ip(TAV_HANDLE handle, hostid_entry *entry) {
    if (!entry) return;
    char host[kHostNameSize];
    read_host_name(host);
    bool taken = false;
    if (host[0] != '\0') {
        tav::unique_fd fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        if (fd.valid()) taken = gather_interface_addresses(handle, entry, fd.get());
    }
    if (!taken) mark_nothing_found(entry);
}

void _tav_gather_ipv6(TAV_HANDLE handle, hostid_entry *entry) {
    if (!entry) return;
    char host[kHostNameSize];
    read_host_name(host);
    if (host[0] == '\0') {
        entry->kind = HOSTKIND_INVALID;
        return;
    }
    struct addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET6;
    struct addrinfo *found = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &found) != 0) found = nullptr;
    addrinfo_list result(found);

    hostid_entry *tail = entry;
    bool taken = false;
    for (const struct addrinfo *ai = result.get(); ai; ai = ai->ai_next) {
        // The hints ask for IPv6 only; anything else the resolver might hand
        // back has no sixteen bytes to take.
        if (ai->ai_family != AF_INET6 || !ai->ai_addr || ai->ai_addrlen < sizeof(struct sockaddr_in6)) continue;
        struct sockaddr_in6 address;
        std::memcpy(&address, ai->ai_addr, sizeof address);
        hostid_entry *filled = fillin_ipv6_addr(handle, tail, taken ? 0 : 1, &address);
        if (!filled) break;
        tail = filled;
        taken = true;
    }
    if (!taken) mark_nothing_found(entry);
}

void _tav_hostid_ipaddr(const struct sockaddr *address, hostid_entry *entry) {
    if (!entry) return;
    entry->kind = HOSTKIND_INVALID;
    if (!address) return;
    if (address->sa_family == AF_INET) {
        struct sockaddr_in in;
        std::memcpy(&in, address, sizeof in);
        set_ipv4(entry, &in.sin_addr.s_addr);
    } else if (address->sa_family == AF_INET6) {
        // An IPv6 record like the IPv6 gatherer's; its text form is empty.
        struct sockaddr_in6 in6;
        std::memcpy(&in6, address, sizeof in6);
        set_ipv6(entry, in6.sin6_addr);
    }
}
