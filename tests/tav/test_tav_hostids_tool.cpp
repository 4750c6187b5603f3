// The tav_hostids front end, run as a separate process.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "expected_ids.h"
#include "process.h"

namespace {

using testsupport::expected_hostname;
using testsupport::expected_login;

using testsupport::bin_path;
using testsupport::run;

// A user id (and group id) with no entry in the user database.
unsigned unused_uid() {
    // Scans ids from 54321 up to 63999 and returns the first with no passwd entry, or 0 if all are
    // taken.
    for (unsigned id = 54321; id < 64000; ++id)
        if (!getpwuid(id)) return id;
    return 0;
}

TEST(TavHostidsTool, PrintsEachKindInOrder) {
    // Kinds are printed in argument order. The numeric argument "4" gives the same user line as
    // "user".
    auto r = run({bin_path("tav_hostids"), "user", "host", "string", "sn", "isv", "4"});
    EXPECT_EQ(r.out, "user=" + expected_login() + "\nhost=" + expected_hostname() + "\nstring=\nsn=\nisv=\nuser=" + expected_login() + "\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exit_code, 0);
}

TEST(TavHostidsTool, Hostid32) {
    auto r = run({bin_path("tav_hostids"), "hostid32"});
    char want[16];
    std::snprintf(want, sizeof want, "%x\n", static_cast<unsigned>(static_cast<uint32_t>(gethostid())));
    EXPECT_EQ(r.out, want);
    EXPECT_EQ(r.exit_code, 0);
}

TEST(TavHostidsTool, OnlyInvalidExitsOne) {
    // Every kind gave INVALID, so the exit code is 1 and nothing is written to stderr.
    auto r = run({bin_path("tav_hostids"), "42", "disksn", "9"});
    EXPECT_EQ(r.out, "invalid\ninvalid\ninvalid\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exit_code, 1);
}

TEST(TavHostidsTool, AnythingValidExitsZero) {
    auto r = run({bin_path("tav_hostids"), "42", "user"});
    EXPECT_EQ(r.out, "invalid\nuser=" + expected_login() + "\n");
    EXPECT_EQ(r.exit_code, 0);
}

TEST(TavHostidsTool, HelpAndUsageErrors) {
    auto help = run({bin_path("tav_hostids"), "--help"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_NE(help.out.find("Usage: tav_hostids KIND..."), std::string::npos);
    EXPECT_NE(help.out.find("ether"), std::string::npos);
    EXPECT_EQ(help.err, "");

    auto none = run({bin_path("tav_hostids")});
    EXPECT_EQ(none.exit_code, 2);
    EXPECT_EQ(none.out, "");
    EXPECT_NE(none.err.find("Usage:"), std::string::npos);

    auto bad = run({bin_path("tav_hostids"), "user", "bogus"});
    EXPECT_EQ(bad.exit_code, 2);
    // A bad kind anywhere makes the tool exit with 2 before gathering anything, even for the valid
    // "user" before it.
    EXPECT_EQ(bad.out, "");  // nothing is gathered before the arguments are checked
    EXPECT_EQ(bad.err, "tav_hostids: unknown kind 'bogus' (see --help)\n");
}

TEST(TavHostidsTool, UserWithoutDatabaseEntry) {
    if (!testsupport::is_root()) GTEST_SKIP() << "needs root to run under a user id with no passwd entry";
    const std::string id = std::to_string(unused_uid());
    // A copy that any user may run, wherever the build tree is.
    char dir[] = "/tmp/hostid-test-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    // mkdtemp creates the directory readable only by its owner. Opening it to 0755 lets the
    // unprivileged uid reach the copy.
    chmod(dir, 0755);
    const std::string tool = std::string(dir) + "/tav_hostids";
    {
        std::ifstream in(bin_path("tav_hostids"), std::ios::binary);
        std::ofstream out(tool, std::ios::binary);
        out << in.rdbuf();
    }
    chmod(tool.c_str(), 0755);
    // setpriv switches the real and effective uid and gid to the unused id and drops supplementary
    // groups. The tool then runs as a user the passwd database does not know.
    auto r = run({"setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups", tool, "user"}, {{}, {}, "", "/"});
    unlink(tool.c_str());
    rmdir(dir);
    EXPECT_EQ(r.out, "user=???\n") << r.err;
    EXPECT_EQ(r.exit_code, 0);
}

TEST(TavHostidsTool, EtherInANamespaceWithOnlyLoopbackIsInvalid) {
    if (!testsupport::is_root()) GTEST_SKIP() << "needs root for a fresh network namespace (unshare -n)";
    // unshare -n starts the tool in a new network namespace, where the only interface is loopback.
    auto r = run({"unshare", "-n", bin_path("tav_hostids"), "ether"});
    EXPECT_EQ(r.out, "invalid\n") << r.err;
    // The scan's status (no hardware address) is reported once, on stderr.
    EXPECT_EQ(r.err, "tav_hostids: status -114\n");
    EXPECT_EQ(r.exit_code, 1);
}

}  // namespace
