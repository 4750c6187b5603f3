/* Network-interface identifiers: pieces shared by the hardware-address scan,
 * the address gatherers, their tests and benchmarks. */
#ifndef TAV_NETIF_H
#define TAV_NETIF_H

#include <stddef.h>

#include "tav_internal.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Highest interface index the hardware-address scan looks at. */
#define TAV_ETHER_LAST_INDEX 99999

/* The hardware-address scan asking for every index from 0 to
 * TAV_ETHER_LAST_INDEX in turn. get_linux_ether_addr gives the same outcome
 * from the interfaces that exist, and falls back to this when it cannot list
 * them. */
void _tav_ether_scan_all_indexes(TAV_HANDLE handle, hostid_entry *entry);

/* The hardware-address scan over the interface indexes `indexes[0..n)` (any
 * order, duplicates and out-of-range values allowed; the array is sorted in
 * place) instead of the ones the system lists. An index without an interface
 * is skipped like any index the full scan finds empty. */
void _tav_ether_scan_indexes(TAV_HANDLE handle, hostid_entry *entry, unsigned *indexes, size_t n);

/* Sees each interface the hardware-address scan judges, in scan order, when
 * the context's ether_observer is set: its index, its name (terminated), the
 * six address bytes (null when the request failed or was not made), the
 * outcome (TAV_IF_* of tav_explain.h) and the errno of a failed request. An
 * outcome TAV_IF_GAVE_ID is reported after the record was added, so the
 * n-th such report belongs to the n-th record of the list. The scan keeps
 * its errno across the call. */
typedef struct tav_ether_observer {
    void (*judged)(struct tav_ether_observer *self, int index, const char *name, const unsigned char *hwaddr,
                   int outcome, int error);
} tav_ether_observer;

#ifdef __cplusplus
}

#include <unistd.h>

namespace tav {

/* Owns one file descriptor; closes it once. */
class unique_fd {
public:
    unique_fd() = default;
    explicit unique_fd(int fd) : fd_(fd) {}
    unique_fd(const unique_fd &) = delete;
    unique_fd &operator=(const unique_fd &) = delete;
    unique_fd(unique_fd &&other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    unique_fd &operator=(unique_fd &&other) noexcept {
        if (this != &other) {
            reset();
            fd_ = other.fd_;
            other.fd_ = -1;
        }
        return *this;
    }
    ~unique_fd() { reset(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    void reset() {
        // close is not retried on EINTR: Linux releases the descriptor anyway.
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

}  // namespace tav
#endif

#endif /* TAV_NETIF_H */
