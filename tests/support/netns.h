// Private Linux namespaces for tests that need real network interfaces, their
// own host name or their own /etc files.
#pragma once

#include <string>

namespace testsupport {

// Moves the calling thread, and every child it starts, into fresh namespaces
// for the life of the object, and back into the original ones at its end. A
// fresh network namespace holds only a loopback interface that is down, so
// nothing sent inside it can leave. The mount namespace is made private first:
// nothing mounted inside it shows outside.
class NamespaceScope {
public:
    enum : int { net = 1, uts = 2, mount = 4 };

    explicit NamespaceScope(int which);
    ~NamespaceScope();
    NamespaceScope(const NamespaceScope &) = delete;
    NamespaceScope &operator=(const NamespaceScope &) = delete;

    // True when the namespaces were made; otherwise why_not() says why, in a
    // sentence fit for GTEST_SKIP.
    bool ok() const { return ok_; }
    const std::string &why_not() const { return why_not_; }

    // Runs a shell script inside (children inherit the namespaces); returns
    // an empty text on success, else what went wrong with the script's output.
    std::string sh(const std::string &script) const;
    // Sets the host name of the UTS namespace; an empty text on success.
    std::string set_host_name(const std::string &name) const;
    // Shows `content` at `path` (an existing file) inside the mount
    // namespace; an empty text on success.
    std::string bind_file(const std::string &path, const std::string &content);

private:
    void restore();

    int which_ = 0;
    bool ok_ = false;
    std::string why_not_;
    int saved_net_ = -1;
    int saved_uts_ = -1;
    int saved_mnt_ = -1;
    int saved_cwd_ = -1;
    std::string bound_source_;
};

}  // namespace testsupport
