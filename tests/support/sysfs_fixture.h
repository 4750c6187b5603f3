// A made-up sysfs tree in a temporary directory, laid out as Linux lays out
// /sys/class/net and /sys/devices, for the network-interface facts.
#pragma once

#include <string>

namespace testsupport {

class SysfsFixture {
public:
    // What stands behind an interface.
    enum class Device {
        none,      // a virtual interface: no device link
        pci,       // a wired adapter on PCI
        usb,       // an adapter on USB: a USB interface below a hub port
        wireless,  // a wireless adapter on PCI (with a wireless directory)
    };

    SysfsFixture();
    ~SysfsFixture();
    SysfsFixture(const SysfsFixture &) = delete;
    SysfsFixture &operator=(const SysfsFixture &) = delete;

    // The tree's root, for tav_explain; empty when it could not be made.
    const std::string &root() const { return root_; }
    // Adds class/net/NAME and its device; false when that fails.
    bool add_interface(const std::string &name, Device device);

private:
    std::string root_;
    int next_slot_ = 1;
};

}  // namespace testsupport
