// Hardware addresses of the network interfaces (HOSTKIND_ETHER).
//
// The identifier is defined by a scan that asks the kernel for the name of
// every interface index from 0 to TAV_ETHER_LAST_INDEX and keeps, in index
// order, each interface whose name lacks "dummy" and whose hardware address is
// not all zero. Asking for 100000 indexes costs about 100000 system calls, so
// get_linux_ether_addr lists the interfaces that exist and runs the very same
// per-index step on those indexes only. Skipping an index without an interface
// changes nothing but errno, and errno matters only once, when nothing was
// found: it is then what the full scan's last steps left, from the last index
// without an interface on (a failed name request sets it; later steps for
// "dummy" interfaces leave it alone). That index is therefore stepped through
// as well.
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "tav_explain.h"
#include "tav_netif.h"

namespace {

constexpr int kHwaddrBytes = 6;
constexpr char kSkippedName[] = "dummy";

// Releases a list made by if_nameindex.
struct name_index_free {
    void operator()(struct if_nameindex *list) const { if_freenameindex(list); }
};
using name_index_list = std::unique_ptr<struct if_nameindex, name_index_free>;

// Tells whether the interface name in a request contains "dummy"; the name is
// read no further than the request's 16 bytes, terminated or not.
bool name_is_skipped(const struct ifreq &request) {
    const size_t len = strnlen(request.ifr_name, sizeof request.ifr_name);
    return memmem(request.ifr_name, len, kSkippedName, sizeof kSkippedName - 1) != nullptr;
}

// Collects the addresses found into the caller's list: the first one into the
// record the caller allocated, each later one into a record appended after it.
class ether_list {
public:
    ether_list(TAV_HANDLE handle, hostid_entry *first) : handle_(handle), first_(first), last_(first) {}

    bool found() const { return found_; }
    bool stopped() const { return stopped_; }

    // Stores one address; a failed allocation stops the scan with -110.
    void add(const unsigned char (&bytes)[kHwaddrBytes]) {
        hostid_entry *record = first_;
        if (found_) {
            record = static_cast<hostid_entry *>(_tav_malloc(handle_, static_cast<int>(sizeof(hostid_entry))));
            if (!record) {
                _tav_set_status(handle_, TAV_ERR_INTERNAL, 0);
                stopped_ = true;
                return;
            }
            last_->next = record;
            last_ = record;
        }
        record->kind = HOSTKIND_ETHER;
        for (int i = 0; i < kHwaddrBytes; ++i) record->value.hwaddr[i] = bytes[i];
        found_ = true;
    }

private:
    TAV_HANDLE handle_;
    hostid_entry *first_;
    hostid_entry *last_;
    bool found_ = false;
    bool stopped_ = false;
};

// The highest index of the scanned range missing from the ascending indexes
// of [begin, stop), all within the range; -1 when none is missing.
template <class It, class IndexOf>
long last_gap(It begin, It stop, IndexOf index_of) {
    long gap = TAV_ETHER_LAST_INDEX;
    for (It it = stop; it != begin && gap >= 0;) {
        --it;
        const long index = static_cast<long>(index_of(*it));
        if (index == gap) {
            --gap;
        } else if (index < gap) {
            break;
        }
    }
    return gap;
}

// One scan: the socket, the single request reused for every index, and the
// list being filled.
class ether_scan {
public:
    ether_scan(TAV_HANDLE handle, hostid_entry *first, int fd)
        : fd_(fd), observer_(handle->ether_observer), list_(handle, first) {
        std::memset(&request_, 0, sizeof request_);
    }

    bool stopped() const { return list_.stopped(); }

    // The scan's step for one index: its name, the "dummy" test, then its
    // hardware address, judged by errno and not by the request's result.
    void step(int index) {
        request_.ifr_ifindex = index;
        if (ioctl(fd_, SIOCGIFNAME, &request_) != 0) return;
        if (name_is_skipped(request_)) return judged(index, nullptr, TAV_IF_NAME_DUMMY);
        errno = 0;
        (void)ioctl(fd_, SIOCGIFHWADDR, &request_);
        if (errno != 0) return judged(index, nullptr, TAV_IF_REQUEST_FAILED);
        unsigned char bytes[kHwaddrBytes];
        std::memcpy(bytes, request_.ifr_hwaddr.sa_data, sizeof bytes);
        if (std::all_of(bytes, bytes + kHwaddrBytes, [](unsigned char b) { return b == 0; }))
            return judged(index, bytes, TAV_IF_ZERO_ADDRESS);
        list_.add(bytes);
        judged(index, bytes, list_.stopped() ? TAV_IF_NOT_RECORDED : TAV_IF_GAVE_ID);
    }

    // Steps through the ascending indexes of [begin, end) that lie in the
    // scanned range, each once, together with the highest index of the range
    // that is not among them: from that one on, the steps are the full
    // scan's last ones, so errno ends as the full scan leaves it.
    template <class It, class IndexOf>
    void step_ascending(It begin, It end, IndexOf index_of) {
        It stop = begin;
        while (stop != end && index_of(*stop) <= TAV_ETHER_LAST_INDEX) ++stop;
        const long gap = last_gap(begin, stop, index_of);
        bool gap_stepped = gap < 0;
        long previous = -1;
        for (It it = begin; it != stop && !stopped(); ++it) {
            const long index = static_cast<long>(index_of(*it));
            if (index == previous) continue;
            if (!gap_stepped && index > gap) {
                step(static_cast<int>(gap));
                gap_stepped = true;
            }
            step(static_cast<int>(index));
            previous = index;
        }
        if (!stopped() && !gap_stepped) step(static_cast<int>(gap));
    }

    // Steps through every index of the range.
    void step_all() {
        for (int index = 0; index <= TAV_ETHER_LAST_INDEX && !stopped(); ++index) step(index);
    }

    // Records the outcome: -114 with the errno the last step left when
    // nothing was found.
    void finish(TAV_HANDLE handle, hostid_entry *first) const {
        const int last_errno = errno;
        if (list_.found()) return;
        first->kind = HOSTKIND_INVALID;
        _tav_set_status(handle, TAV_ERR_NO_ETHER, last_errno);
    }

private:
    // Tells the observer, if any, what became of the interface whose name is
    // in the request.
    void judged(int index, const unsigned char *bytes, int outcome) {
        if (!observer_) return;
        const int saved_errno = errno;
        char name[IFNAMSIZ + 1] = {};
        std::memcpy(name, request_.ifr_name, IFNAMSIZ);
        observer_->judged(observer_, index, name, bytes, outcome,
                          outcome == TAV_IF_REQUEST_FAILED ? saved_errno : 0);
        errno = saved_errno;
    }

    int fd_;
    tav_ether_observer *observer_;
    struct ifreq request_;
    ether_list list_;
};

// Opens the scan's socket, or records -117 and marks the list empty.
tav::unique_fd open_scan_socket(TAV_HANDLE handle, hostid_entry *first) {
    tav::unique_fd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) {
        _tav_set_status(handle, TAV_ERR_SOCKET, errno);
        first->kind = HOSTKIND_INVALID;
    }
    return fd;
}

// Number of entries of an if_nameindex list before its terminating entry.
size_t name_index_count(const struct if_nameindex *list) {
    size_t n = 0;
    while (list[n].if_index != 0 || list[n].if_name != nullptr) ++n;
    return n;
}

}  // namespace

void get_linux_ether_addr(TAV_HANDLE handle, hostid_entry *entry) {
    if (!entry) return;
    tav::unique_fd fd = open_scan_socket(handle, entry);
    if (!fd.valid()) return;
    ether_scan scan(handle, entry, fd.get());
    name_index_list interfaces(if_nameindex());
    if (interfaces) {
        struct if_nameindex *begin = interfaces.get();
        struct if_nameindex *end = begin + name_index_count(begin);
        std::sort(begin, end, [](const struct if_nameindex &a, const struct if_nameindex &b) {
            return a.if_index < b.if_index;
        });
        scan.step_ascending(begin, end, [](const struct if_nameindex &e) { return e.if_index; });
    } else {
        // Without the list of interfaces only the full scan gives the same answer.
        scan.step_all();
    }
    scan.finish(handle, entry);
}

void _tav_ether_scan_all_indexes(TAV_HANDLE handle, hostid_entry *entry) {
    if (!entry) return;
    tav::unique_fd fd = open_scan_socket(handle, entry);
    if (!fd.valid()) return;
    ether_scan scan(handle, entry, fd.get());
    scan.step_all();
    scan.finish(handle, entry);
}

void _tav_ether_scan_indexes(TAV_HANDLE handle, hostid_entry *entry, unsigned *indexes, size_t n) {
    if (!entry || (!indexes && n != 0)) return;
    tav::unique_fd fd = open_scan_socket(handle, entry);
    if (!fd.valid()) return;
    ether_scan scan(handle, entry, fd.get());
    if (n != 0) std::sort(indexes, indexes + n);
    scan.step_ascending(indexes, indexes + n, [](unsigned index) { return index; });
    scan.finish(handle, entry);
}
