// Stability warnings of hardware-address identifiers, and the names of the
// warnings and scan outcomes.
#include "tav_explain_internal.h"

#include <cstring>

namespace {

struct vendor_prefix {
    unsigned char prefix[3];
    const char *vendor;
};

// Prefixes that hypervisors give the virtual machines' adapters. 52:54:00
// is QEMU's default and not an IEEE registration, but it plays the same
// part: the hypervisor chose the address and a clone gets a copy of it.
const vendor_prefix kVmPrefixes[] = {
    {{0x52, 0x54, 0x00}, "QEMU/KVM"},
    {{0x00, 0x16, 0x3e}, "Xen"},
    {{0x00, 0x0c, 0x29}, "VMware"},
    {{0x00, 0x50, 0x56}, "VMware"},
    {{0x00, 0x05, 0x69}, "VMware"},
    {{0x00, 0x1c, 0x14}, "VMware"},
    {{0x08, 0x00, 0x27}, "VirtualBox"},
    {{0x00, 0x15, 0x5d}, "Microsoft Hyper-V"},
    {{0x00, 0x03, 0xff}, "Microsoft Virtual PC"},
    {{0x00, 0x1c, 0x42}, "Parallels"},
};

// Bit 0x02 of the first byte: the address was assigned locally, not burned
// in by the maker (the U/L bit of IEEE 802 addresses).
constexpr unsigned char kLocallyAdministered = 0x02;

const char *const kWarningNames[TAV_WARN_COUNT] = {
    "locally-administered", "virtual-interface", "removable", "wireless", "vm-vendor", "several-wired",
};

const char *const kOutcomeNames[] = {"identifier", "dummy-name", "request-failed", "zero-address",
                                     "not-recorded"};

// Whether software assigned the address.
bool locally_administered(const unsigned char *hwaddr) { return (hwaddr[0] & kLocallyAdministered) != 0; }

// Warnings that follow from one interface alone.
unsigned own_warnings(const tav::ether_source &s) {
    unsigned w = 0;
    if (locally_administered(s.hwaddr)) w |= TAV_WARN_LOCALLY_ADMINISTERED;
    if (tav_vm_vendor(s.hwaddr)) w |= TAV_WARN_VM_VENDOR;
    if (s.facts.in_sysfs) {
        if (!s.facts.has_device) w |= TAV_WARN_VIRTUAL_INTERFACE;
        if (s.facts.on_usb) w |= TAV_WARN_REMOVABLE;
        if (s.facts.wireless) w |= TAV_WARN_WIRELESS;
    }
    return w;
}

// A wired interface with a burned-in address: a device behind it, not
// wireless, and an address its maker assigned.
bool wired_burned_in(const tav::ether_source &s) {
    return s.facts.in_sysfs && s.facts.has_device && !s.facts.wireless && !locally_administered(s.hwaddr);
}

}  // namespace

namespace tav {

std::vector<unsigned> ether_warnings(const std::vector<ether_source> &sources) {
    std::vector<unsigned> warnings;
    warnings.reserve(sources.size());
    size_t wired = 0;
    for (const auto &s : sources) {
        warnings.push_back(own_warnings(s));
        if (wired_burned_in(s)) ++wired;
    }
    if (wired > 1) {
        for (size_t i = 0; i < sources.size(); ++i)
            if (wired_burned_in(sources[i])) warnings[i] |= TAV_WARN_SEVERAL_WIRED;
    }
    return warnings;
}

}  // namespace tav

const char *tav_vm_vendor(const unsigned char hwaddr[TAV_HWADDR_SIZE]) {
    if (!hwaddr) return nullptr;
    for (const auto &v : kVmPrefixes)
        if (std::memcmp(v.prefix, hwaddr, sizeof v.prefix) == 0) return v.vendor;
    return nullptr;
}

const char *tav_warning_name(unsigned warning) {
    for (unsigned i = 0; i < TAV_WARN_COUNT; ++i)
        if (warning == (1u << i)) return kWarningNames[i];
    return nullptr;
}

const char *tav_outcome_name(int outcome) {
    if (outcome < 0 || static_cast<size_t>(outcome) >= sizeof kOutcomeNames / sizeof kOutcomeNames[0])
        return nullptr;
    return kOutcomeNames[outcome];
}
