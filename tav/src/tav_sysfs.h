// Facts about a network interface that sysfs shows (Documentation/ABI/
// testing/sysfs-class-net in the Linux sources): whether a device stands
// behind it, whether that device sits on USB, whether it is wireless.
#ifndef TAV_SYSFS_H
#define TAV_SYSFS_H

#include <string>

namespace tav {

struct netif_facts {
    bool in_sysfs = false;   // <root>/class/net/<name> exists; the rest is known
    bool has_device = false; // <name>/device exists: not a virtual interface
    bool on_usb = false;     // the device or one of its parents is of the usb subsystem
    bool wireless = false;   // <name>/wireless or <name>/phy80211 exists
};

// The facts of interface `name` under the sysfs tree at `root`. A name that
// cannot be a path component ("", ".", "..", or one holding '/') is not
// looked up and gives facts with in_sysfs false.
netif_facts netif_facts_of(const std::string &root, const std::string &name);

}  // namespace tav

#endif /* TAV_SYSFS_H */
