// Facts about network interfaces read from sysfs.
#include "tav_sysfs.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

namespace tav {
namespace {

struct free_deleter {
    void operator()(char *p) const { std::free(p); }
};

// Whether `path` exists, following symbolic links.
bool exists(const std::string &path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// The canonical form of `path` (symbolic links resolved), or "" when it
// cannot be resolved.
std::string canonical(const std::string &path) {
    std::unique_ptr<char, free_deleter> resolved(::realpath(path.c_str(), nullptr));
    return resolved ? std::string(resolved.get()) : std::string();
}

// The last component of the target of the symbolic link `path`, or "".
std::string link_target_name(const std::string &path) {
    char target[PATH_MAX];
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof target) return "";
    const std::string t(target, static_cast<size_t>(n));
    const size_t slash = t.rfind('/');
    return slash == std::string::npos ? t : t.substr(slash + 1);
}

// Whether `name` is one path component below class/net.
bool usable_name(const std::string &name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// Whether the device at canonical path `device`, or a parent of it below
// `top`, belongs to the usb subsystem (its "subsystem" link names bus/usb).
// A USB network adapter's device is a USB interface whose parents are the
// USB device and hub ports, up to the host controller.
bool on_usb(std::string device, const std::string &top) {
    while (device.size() > top.size() && device.compare(0, top.size(), top) == 0 && device[top.size()] == '/') {
        if (link_target_name(device + "/subsystem") == "usb") return true;
        device.erase(device.rfind('/'));
    }
    return false;
}

}  // namespace

netif_facts netif_facts_of(const std::string &root, const std::string &name) {
    netif_facts facts;
    if (!usable_name(name)) return facts;
    const std::string dir = root + "/class/net/" + name;
    facts.in_sysfs = exists(dir);
    if (!facts.in_sysfs) return facts;
    facts.wireless = exists(dir + "/wireless") || exists(dir + "/phy80211");
    const std::string device = canonical(dir + "/device");
    facts.has_device = !device.empty();
    if (facts.has_device) {
        std::string top = canonical(root);
        if (top.empty()) top = root;
        if (top == "/") top.clear();
        facts.on_usb = on_usb(device, top);
    }
    return facts;
}

}  // namespace tav
