/*
 * Builds a made-up sysfs tree in a fresh temporary directory: class/net, bus/pci, bus/usb, and a
 * PCI USB controller with a USB bus and hub port below it. Each add_interface call adds one
 * class/net entry. It gives that entry a device directory whose subsystem link points into bus/,
 * plus a device link from the interface to it. The destructor removes the tree depth first without
 * following links. If building fails, root_ is left empty and add_interface returns false.
 */
#include "sysfs_fixture.h"

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace testsupport {
namespace {

// Makes `path` and its missing parents.
bool make_dirs(const std::string &path) {
    // The search starts after the first character, so a leading slash never yields an empty
    // prefix. For /tmp/a/b it makes /tmp, /tmp/a, then /tmp/a/b, accepting those that exist.
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
        if (slash == std::string::npos) return true;
    }
}

bool link_to(const std::string &target, const std::string &link) {
    return ::symlink(target.c_str(), link.c_str()) == 0;
}

// A device directory whose "subsystem" link names bus/<subsystem>.
bool make_device(const std::string &root, const std::string &dir, const char *subsystem) {
    return make_dirs(root + dir) &&
           link_to(root + "/bus/" + subsystem, root + dir + "/subsystem");
}

// This is the nftw callback. With FTW_DEPTH, children go before their directory, and a nonzero
// result stops the walk.
int remove_one(const char *path, const struct stat *, int, struct FTW *) { return ::remove(path); }

}  // namespace

SysfsFixture::SysfsFixture() {
    char dir[] = "/tmp/sysfs-fixture-XXXXXX";
    if (!::mkdtemp(dir)) return;
    const std::string root = dir;
    const bool made = make_dirs(root + "/class/net") && make_dirs(root + "/bus/pci") &&
                      make_dirs(root + "/bus/usb") && make_dirs(root + "/devices/pci0000:00") &&
                      // The USB host controller sits on PCI; its bus and hub port are USB devices.
                      make_device(root, "/devices/pci0000:00/0000:00:14.0", "pci") &&
                      make_device(root, "/devices/pci0000:00/0000:00:14.0/usb1", "usb") &&
                      make_device(root, "/devices/pci0000:00/0000:00:14.0/usb1/1-1", "usb");
    root_ = root;
    if (!made) {
        std::fprintf(stderr, "SysfsFixture: cannot build the tree in %s\n", dir);
        root_.clear();
        ::nftw(dir, remove_one, 16, FTW_DEPTH | FTW_PHYS);
    }
}

SysfsFixture::~SysfsFixture() {
    if (!root_.empty()) ::nftw(root_.c_str(), remove_one, 16, FTW_DEPTH | FTW_PHYS);
}

bool SysfsFixture::add_interface(const std::string &name, Device device) {
    if (root_.empty()) return false;
    const std::string net = root_ + "/class/net/" + name;
    if (!make_dirs(net)) return false;
    char slot[32];
    // Each call takes the next slot, so PCI devices get 0000:00:01.0, 0000:00:02.0 and so on, in
    // hex. A none interface still uses one up.
    std::snprintf(slot, sizeof slot, "0000:00:%02x.0", next_slot_++);
    std::string dev;
    switch (device) {
        case Device::none:
            return true;
        case Device::pci:
            dev = std::string("/devices/pci0000:00/") + slot;
            if (!make_device(root_, dev, "pci")) return false;
            break;
        case Device::usb:
            // The number comes from next_slot_ after its increment, so the first USB interface on
            // a new fixture is 1-1:1.2.
            dev = "/devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1:1." + std::to_string(next_slot_);
            if (!make_device(root_, dev, "usb")) return false;
            break;
        case Device::wireless:
            dev = std::string("/devices/pci0000:00/") + slot;
            // A wireless interface differs from pci only by the extra wireless directory under the
            // interface.
            if (!make_device(root_, dev, "pci") || !make_dirs(net + "/wireless")) return false;
            break;
    }
    return link_to(root_ + dev, net + "/device");
}

}  // namespace testsupport
