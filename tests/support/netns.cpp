/*
 * Moves the calling thread into new network, UTS and mount namespaces chosen by a bit mask, and
 * back again. The constructor first opens a descriptor on each current namespace (and on the
 * working directory for mount), then unshares, then makes mounts private. Any failure records a
 * sentence in why_not_ and calls restore, which setns's back through each saved descriptor and
 * closes it. sh, set_host_name and bind_file act only while ok_ is set, and restore also deletes
 * bind_file's temporary source file.
 */
#include "netns.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "process.h"

namespace testsupport {
namespace {

// Opens a namespace file of this thread, or returns -1.
int open_own_namespace(const char *kind) {
    // The thread-self path is used because the namespaces saved and replaced here are the calling
    // thread's.
    const std::string path = std::string("/proc/thread-self/ns/") + kind;
    return ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

// Returns the thread to the namespace held by `fd` and closes it; aborts when
// that fails, because every later test would run in the wrong place.
void return_to(int &fd, int nstype, const char *kind) {
    // A namespace that was never saved is skipped, so restore can run after a partial setup.
    if (fd < 0) return;
    if (::setns(fd, nstype) != 0) {
        std::fprintf(stderr, "NamespaceScope: cannot return to the %s namespace: %s\n", kind,
                     std::strerror(errno));
        std::abort();
    }
    ::close(fd);
    fd = -1;
}

}  // namespace

NamespaceScope::NamespaceScope(int which) : which_(which) {
    if (!is_root()) {
        why_not_ = "Creating namespaces needs root; this test runs as an ordinary user.";
        return;
    }
    int flags = 0;
    if (which & net) {
        saved_net_ = open_own_namespace("net");
        flags |= CLONE_NEWNET;
    }
    if (which & uts) {
        saved_uts_ = open_own_namespace("uts");
        flags |= CLONE_NEWUTS;
    }
    if (which & mount) {
        saved_mnt_ = open_own_namespace("mnt");
        // setns into a mount namespace moves the working directory, so it is saved here and
        // restored with fchdir.
        saved_cwd_ = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        flags |= CLONE_NEWNS;
    }
    // Checked only after all opens, so the descriptors that did open are still closed by restore.
    if (((which & net) && saved_net_ < 0) || ((which & uts) && saved_uts_ < 0) ||
        ((which & mount) && (saved_mnt_ < 0 || saved_cwd_ < 0))) {
        why_not_ = std::string("This system does not show the test its own namespaces (") +
                   std::strerror(errno) + ").";
        restore();
        return;
    }
    // A single unshare creates every chosen namespace at once; when it fails, restore only
    // releases the saved descriptors.
    if (::unshare(flags) != 0) {
        why_not_ = std::string("This system does not let the test create namespaces (unshare: ") +
                   std::strerror(errno) + ").";
        restore();
        return;
    }
    // Making / and everything below it private keeps later bind mounts from propagating out.
    if ((which & mount) && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        why_not_ = std::string("This system does not let the test make its mounts private (") +
                   std::strerror(errno) + ").";
        restore();
        return;
    }
    ok_ = true;
}

NamespaceScope::~NamespaceScope() { restore(); }

void NamespaceScope::restore() {
    // The mount namespace goes first: leaving it drops the bind mounts.
    return_to(saved_mnt_, CLONE_NEWNS, "mount");
    if (saved_cwd_ >= 0) {
        if (::fchdir(saved_cwd_) != 0) std::perror("NamespaceScope: fchdir");
        ::close(saved_cwd_);
        saved_cwd_ = -1;
    }
    return_to(saved_uts_, CLONE_NEWUTS, "UTS");
    return_to(saved_net_, CLONE_NEWNET, "network");
    // The source file is removed only after leaving the mount namespace that bound it.
    if (!bound_source_.empty()) {
        ::unlink(bound_source_.c_str());
        bound_source_.clear();
    }
    // Clearing ok_ makes sh, set_host_name and bind_file refuse to act afterwards.
    ok_ = false;
}

std::string NamespaceScope::sh(const std::string &script) const {
    if (!ok_) return "no namespace";
    RunOptions options;
    options.timeout_s = 30;
    // set -e ends the script at its first failing command, so the reported exit code is that
    // command's.
    RunResult r = run_shell("set -e\n" + script, options);
    if (r.exit_code == 0) return "";
    return "setup script failed (exit " + std::to_string(r.exit_code) + "): " + r.err + r.out;
}

std::string NamespaceScope::set_host_name(const std::string &name) const {
    if (!ok_ || !(which_ & uts)) return "no UTS namespace";
    if (::sethostname(name.data(), name.size()) != 0) return std::string("sethostname: ") + std::strerror(errno);
    return "";
}

std::string NamespaceScope::bind_file(const std::string &path, const std::string &content) {
    if (!ok_ || !(which_ & mount)) return "no mount namespace";
    // Only one source path is kept for cleanup, so a second bind is refused.
    if (!bound_source_.empty()) return "one bound file per scope";
    char source[] = "/tmp/netns-bind-XXXXXX";
    const int fd = ::mkstemp(source);
    if (fd < 0) return std::string("mkstemp: ") + std::strerror(errno);
    // Recorded before the write so restore deletes the file even when the write or the mount below
    // fails.
    bound_source_ = source;
    const bool written = ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    ::close(fd);
    if (!written) return "cannot write the file to bind";
    ::chmod(source, 0644);
    if (::mount(source, path.c_str(), nullptr, MS_BIND, nullptr) != 0)
        return std::string("bind mount: ") + std::strerror(errno);
    return "";
}

}  // namespace testsupport
