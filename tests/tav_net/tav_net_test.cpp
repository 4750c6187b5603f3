// Network-interface identifiers on real interfaces: each case builds its own
// network namespace with veth pairs of chosen names, indexes, hardware and
// IPv4 addresses, and gathers there. The hardware-address scan is compared
// with the literal scan of every index (ether_oracle) on every fixture.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "run_tool.h"
#include "tav_owners.h"
#include "text.h"
#include "ether_oracle.h"
#include "netns.h"
#include "process.h"
#include "tav_netif.h"

namespace {

using testsupport::lines_of;

using testsupport::NamespaceScope;

using context = testsupport::tav_context;

// Deleter that hands the head record to _tav_freehostid, so a hostid_list releases a gathered list
// when it goes out of scope.
struct list_free {
    void operator()(hostid_entry *e) const { _tav_freehostid(e); }
};
using hostid_list = std::unique_ptr<hostid_entry, list_free>;

// A fresh context, its status checked clean.
context fresh_context() {
    // EXPECT rather than ASSERT, since gtest's fatal assertions need a void function; callers
    // check the returned context themselves.
    context h(tav_init(".", ".", ""));
    EXPECT_NE(h, nullptr);
    if (h) {
        EXPECT_EQ(tav_stat(h.get()), 0);
    }
    return h;
}

// The outcome of a hardware-address list in the oracle's terms.
tavnet::EtherOutcome ether_outcome(const tav_handle *h, const hostid_entry *list) {
    // Converts a list into the oracle's shape, with stat and syserr read straight from the handle,
    // so the describe strings of both sides can be compared.
    tavnet::EtherOutcome out;
    for (const hostid_entry *e = list; e; e = e->next) {
        // An empty scan leaves the head record marked invalid; it adds no address, which matches
        // an oracle with no addresses.
        if (e->kind == HOSTKIND_INVALID) {
            EXPECT_EQ(e, list) << "only a lone first record may be invalid";
            continue;
        }
        EXPECT_EQ(e->kind, HOSTKIND_ETHER);
        std::array<int, 6> a;
        for (int i = 0; i < 6; ++i) a[i] = e->value.hwaddr[i];
        out.addresses.push_back(a);
    }
    out.stat = h->stat;
    out.syserr = h->syserr;
    return out;
}

// Gathers a kind through _tav_gethostid on a fresh context.
template <class Check>
void gather(int kind, Check check) {
    // Asserts that _tav_gethostid returns 0 and yields a head record. check runs while both are
    // alive; the list is freed before the context.
    context h = fresh_context();
    ASSERT_TRUE(h);
    hostid_entry *raw = nullptr;
    ASSERT_EQ(_tav_gethostid(h.get(), &raw, kind), 0);
    hostid_list list(raw);
    ASSERT_TRUE(list);
    check(h.get(), list.get());
}

// The library's answer for HOSTKIND_ETHER.
tavnet::EtherOutcome library_ether() {
    tavnet::EtherOutcome out;
    gather(HOSTKIND_ETHER, [&](tav_handle *h, hostid_entry *list) { out = ether_outcome(h, list); });
    return out;
}

// Runs one of the internal scans on a first record allocated as
// _tav_gethostid allocates it.
template <class Scan>
tavnet::EtherOutcome internal_ether(Scan scan) {
    // A context or allocation failure returns the default outcome, with no addresses and status 0.
    tavnet::EtherOutcome out;
    context h = fresh_context();
    if (!h) return out;
    hostid_list list(static_cast<hostid_entry *>(_tav_malloc(h.get(), sizeof(hostid_entry))));
    if (!list) return out;
    // Only kind is set before the scan; the rest of the record is as _tav_malloc returned it.
    list->kind = HOSTKIND_ETHER;
    scan(h.get(), list.get());
    return ether_outcome(h.get(), list.get());
}

// Texts of every record of a list, as _tav_asc_hostid writes them.
std::vector<std::string> texts_of(const hostid_entry *list) {
    std::vector<std::string> out;
    for (const hostid_entry *e = list; e; e = e->next) {
        // Every record yields one string, so the vector's size is the list's length.
        char buffer[TAV_HOSTID_TEXT_SIZE];
        _tav_asc_hostid(e, buffer);
        out.emplace_back(buffer);
    }
    return out;
}

using tavnet::run_tool;

// Skips the test, with the reason, when its namespaces could not be made.
#define ENTER_NAMESPACE(scope)                      \
    do {                                            \
        if (!(scope).ok()) {                        \
            GTEST_SKIP() << (scope).why_not();      \
        }                                           \
    } while (0)

// ---------------------------------------------------------------------------
// Hardware addresses

struct EtherFixture {
    const char *name;
    const char *setup;                   // shell commands run in the namespace
    std::vector<std::string> expected;   // texts in list order; empty: nothing found
};

// A veth pair with both ends' indexes and addresses chosen.
#define PAIR(a, ia, maca, b, ib, macb)                                                       \
    "ip link add name " a " index " ia " type veth peer name " b " index " ib "\n"          \
    "ip link set dev " a " address " maca "\n"                                               \
    "ip link set dev " b " address " macb "\n"

// Expected texts follow index order, not creation order: in indexes_2_and_5, e2 at 2 comes before
// e5 at 5. "dummy" is matched only in lowercase, so Dummy1 stays. Indexes above 99999 are never
// asked for, and equal addresses on two interfaces give two records. In scattered_indexes, dummy1
// at 1000 is dropped and the rest sort by index. lo, with its all-zero address, never gives a
// record, whether up or down.
const EtherFixture kEtherFixtures[] = {
    {"loopback_only", "", {}},
    {"dummy_below_real", PAIR("dummy0", "2", "02:00:00:00:00:02", "eth0", "3", "02:00:00:00:00:03"),
     {"020000000003"}},
    {"dummy_inside_name_and_case",
     PAIR("xdummyx", "2", "02:00:00:00:00:02", "Dummy1", "4", "02:00:00:00:00:04"), {"020000000004"}},
    {"indexes_2_and_5", PAIR("e5", "5", "00:1a:2b:3d:4e:5f", "e2", "2", "0a:00:00:00:00:02"),
     {"0a0000000002", "001a2b3d4e5f"}},
    {"index_100000_never_seen", PAIR("big", "100000", "02:00:00:01:00:00", "bigger", "100001", "02:00:00:01:00:01"),
     {}},
    {"index_99999_seen_100000_not", PAIR("edge", "99999", "02:00:00:09:99:99", "big", "100000", "02:00:00:10:00:00"),
     {"020000099999"}},
    {"only_dummies", PAIR("dummya", "3", "02:00:00:00:00:03", "dummyb", "99999", "02:00:00:00:00:04"), {}},
    // The status's errno comes from the name request of index 99997.
    {"dummies_at_the_top_indexes",
     PAIR("dummyc", "99998", "02:00:00:00:00:03", "dummyd", "99999", "02:00:00:00:00:04"), {}},
    {"equal_addresses_kept", PAIR("a", "3", "02:aa:bb:cc:dd:ee", "b", "4", "02:aa:bb:cc:dd:ee"),
     {"02aabbccddee", "02aabbccddee"}},
    {"fifteen_character_names",
     PAIR("abcdefghijklmno", "6", "fe:dc:ba:98:76:54", "dummyabcdefghij", "7", "02:00:00:00:00:07"),
     {"fedcba987654"}},
    // Created out of order, across hash buckets of the kernel's index table.
    {"scattered_indexes",
     PAIR("s4000", "4000", "02:00:00:00:40:00", "s17", "17", "02:00:00:00:00:17")
     PAIR("s99998", "99998", "02:00:00:09:99:98", "s256", "256", "02:00:00:00:02:56")
     PAIR("s512", "512", "02:00:00:00:05:12", "s2", "2", "02:00:00:00:00:02")
     PAIR("s257", "257", "02:00:00:00:02:57", "dummy1", "1000", "02:00:00:00:10:00"),
     {"020000000002", "020000000017", "020000000256", "020000000257", "020000000512", "020000004000",
      "020000099998"}},
    {"interfaces_up", PAIR("up1", "9", "02:00:00:00:00:09", "up2", "8", "02:00:00:00:00:08")
     "ip link set lo up\nip link set up1 up\nip link set up2 up\n",
     {"020000000008", "020000000009"}},
};

// Names the fixture in test output.
void PrintTo(const EtherFixture &fx, std::ostream *os) { *os << fx.name; }

class EtherScan : public ::testing::TestWithParam<EtherFixture> {};

TEST_P(EtherScan, GivesTheLiteralScansRecordsOrderAndStatus) {
    const EtherFixture &fx = GetParam();
    NamespaceScope ns(NamespaceScope::net);
    ENTER_NAMESPACE(ns);
    ASSERT_EQ(ns.sh(fx.setup), "");

    // The oracle runs in the same namespace right after setup, so all three scans see the same
    // interfaces.
    const tavnet::EtherOutcome oracle = tavnet::literal_ether_scan();
    // Both the public path and the raw scan of every index must match the oracle in addresses,
    // order, stat and syserr.
    EXPECT_EQ(library_ether().describe(), oracle.describe());
    EXPECT_EQ(internal_ether(_tav_ether_scan_all_indexes).describe(), oracle.describe());

    std::vector<std::string> oracle_texts;
    // The oracle's addresses are rendered as the tools print them, twelve lowercase hex digits,
    // for comparison with the fixture.
    for (const auto &a : oracle.addresses) {
        char text[16];
        std::snprintf(text, sizeof text, "%02x%02x%02x%02x%02x%02x", a[0], a[1], a[2], a[3], a[4], a[5]);
        oracle_texts.emplace_back(text);
    }
    EXPECT_EQ(oracle_texts, fx.expected);
    if (fx.expected.empty()) {
        // The last index asked for has no interface: its name request failed.
        EXPECT_EQ(oracle.stat, TAV_ERR_NO_ETHER);
        EXPECT_EQ(oracle.syserr, ENODEV);
    } else {
        EXPECT_EQ(oracle.stat, 0);
    }
}

TEST_P(EtherScan, ToolsShowTheFirstAddressOrFallBack) {
    const EtherFixture &fx = GetParam();
    NamespaceScope ns(NamespaceScope::net);
    ENTER_NAMESPACE(ns);
    ASSERT_EQ(ns.sh(fx.setup), "");

    // With nothing found, tav_hostids prints "invalid" and reports the status on stderr; -114 is
    // the value the oracle stores when no address is found.
    const auto all = run_tool({"tav_hostids", "ether"});
    EXPECT_EQ(lines_of(all.out), fx.expected.empty() ? std::vector<std::string>{"invalid"} : fx.expected);
    EXPECT_EQ(all.err, fx.expected.empty() ? "tav_hostids: status -114\n" : "");

    // get_hostid's exit code names the kind it used: 3 with a hardware address, 4 when it falls
    // back to the user kind. These are the codes the explain tests compare with HOSTKIND_ETHER and
    // HOSTKIND_USER.
    const auto tool = run_tool({"get_hostid", "--text"});
    if (fx.expected.empty()) {
        EXPECT_EQ(tool.exit_code, 4) << tool.out;
        EXPECT_NE(tool.out.find("Your HostID is: user="), std::string::npos) << tool.out;
    } else {
        EXPECT_EQ(tool.exit_code, 3) << tool.out;
        EXPECT_NE(tool.out.find("Your HostID is: " + fx.expected.front() + "\n"), std::string::npos) << tool.out;
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, EtherScan, ::testing::ValuesIn(kEtherFixtures),
                         [](const auto &info) { return std::string(info.param.name); });

// Interfaces that vanish or change after the list was taken: the scan over a
// stale list of indexes still agrees with the literal scan of the moment.
TEST(EtherScanStaleList, SkipsVanishedAndRenamedInterfaces) {
    NamespaceScope ns(NamespaceScope::net);
    ENTER_NAMESPACE(ns);
    // Deleting gone removes its peer gone2 as well, so indexes 9 and 10 both vanish; renamed keeps
    // index 4, but its new name contains dummy.
    ASSERT_EQ(ns.sh(PAIR("gone", "9", "02:00:00:00:00:09", "gone2", "10", "02:00:00:00:00:10")
                    PAIR("keep", "3", "02:00:00:00:00:03", "renamed", "4", "02:00:00:00:00:04")
                    "ip link del gone\n"
                    "ip link set dev renamed name dummyren\n"),
              "");
    // The list holds vanished 10 and 9, renamed 4, index 3 twice, an index beyond the literal
    // range, 0, and the largest 32-bit value. The expected outcome is one record, for index 3, so
    // a repeated index is not recorded twice and the other entries yield nothing.
    unsigned stale[] = {10, 9, 4, 3, 3, 200000, 0, 4294967295u};
    const auto scanned = internal_ether([&](tav_handle *h, hostid_entry *e) {
        _tav_ether_scan_indexes(h, e, stale, sizeof stale / sizeof stale[0]);
    });
    const auto oracle = tavnet::literal_ether_scan();
    EXPECT_EQ(scanned.describe(), oracle.describe());
    EXPECT_EQ(scanned.describe(), "020000000003\nstat 0 syserr 0");

    // Every listed index has vanished, so the scan ends with the no-address status and the ENODEV
    // of a failed name request.
    unsigned none_left[] = {9, 10};
    const auto empty = internal_ether([&](tav_handle *h, hostid_entry *e) {
        _tav_ether_scan_indexes(h, e, none_left, sizeof none_left / sizeof none_left[0]);
    });
    EXPECT_EQ(empty.describe(), "stat -114 syserr " + std::to_string(ENODEV));
}

// Lowers the limit of open descriptors for its lifetime.
class descriptor_limit {
public:
    // Only the soft limit is lowered. ok_ stays false when reading or setting fails, and then the
    // destructor leaves the limit alone.
    explicit descriptor_limit(rlim_t soft) {
        ok_ = getrlimit(RLIMIT_NOFILE, &saved_) == 0;
        struct rlimit lowered = saved_;
        lowered.rlim_cur = soft;
        ok_ = ok_ && setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    }
    ~descriptor_limit() {
        if (ok_) setrlimit(RLIMIT_NOFILE, &saved_);
    }
    bool ok() const { return ok_; }

private:
    // The limit as it was before lowering, restored on destruction.
    struct rlimit saved_ {};
    bool ok_ = false;
};

// The lowest descriptor number not in use.
int lowest_free_descriptor() {
    // open returns the lowest free number, which is closed at once; -1 when the open fails. A soft
    // limit equal to that number makes the next descriptor request fail with EMFILE: with lowest 3
    // and limit 3, the next descriptor would be 3, which is not below 3.
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
    return fd;
}

TEST(EtherScanDescriptors, WithoutASocketStatusIs117) {
    const int lowest = lowest_free_descriptor();
    ASSERT_GE(lowest, 0);
    tavnet::EtherOutcome out;
    {
        // The context is made first: only the scan's socket meets the limit.
        context h = fresh_context();
        ASSERT_TRUE(h);
        hostid_list list(static_cast<hostid_entry *>(_tav_malloc(h.get(), sizeof(hostid_entry))));
        ASSERT_TRUE(list);
        list->kind = HOSTKIND_ETHER;
        {
            // A limit equal to the lowest free descriptor, so the scan's socket cannot be opened.
            descriptor_limit limit(static_cast<rlim_t>(lowest));
            ASSERT_TRUE(limit.ok());
            // get_linux_ether_addr is called directly, on a head record set up as the helpers
            // above set it up.
            get_linux_ether_addr(h.get(), list.get());
        }
        // The failure leaves only the head record, turned invalid.
        EXPECT_EQ(list->kind, HOSTKIND_INVALID);
        EXPECT_EQ(list->next, nullptr);
        out = ether_outcome(h.get(), list.get());
    }
    // -117 with EMFILE is what the oracle records when its own socket cannot be made.
    EXPECT_EQ(out.describe(), "stat -117 syserr " + std::to_string(EMFILE));
}

TEST(EtherScanDescriptors, WithoutTheInterfaceListFallsBackToTheFullScan) {
    NamespaceScope ns(NamespaceScope::net);
    ENTER_NAMESPACE(ns);
    ASSERT_EQ(ns.sh(PAIR("e5", "5", "02:00:00:00:00:05", "e2", "2", "02:00:00:00:00:02")), "");
    const int lowest = lowest_free_descriptor();
    ASSERT_GE(lowest, 0);
    tavnet::EtherOutcome out;
    {
        context h = fresh_context();
        ASSERT_TRUE(h);
        hostid_list list(static_cast<hostid_entry *>(_tav_malloc(h.get(), sizeof(hostid_entry))));
        ASSERT_TRUE(list);
        list->kind = HOSTKIND_ETHER;
        {
            // Room for the scan's socket and not for the netlink socket that
            // lists the interfaces.
            descriptor_limit limit(static_cast<rlim_t>(lowest) + 1);
            ASSERT_TRUE(limit.ok());
            // Exactly one descriptor fits, number lowest.
            get_linux_ether_addr(h.get(), list.get());
        }
        out = ether_outcome(h.get(), list.get());
    }
    // The failed interface listing must be invisible: records, order, stat and syserr equal the
    // literal scan's.
    EXPECT_EQ(out.describe(), tavnet::literal_ether_scan().describe());
    // Index order, e2 before e5, and a clean status.
    EXPECT_EQ(out.describe(), "020000000002\n020000000005\nstat 0 syserr 0");
}

// Arms the allocation failure seam for one scope.
class failing_allocations {
public:
    // Arms the seam for a scope; the destructor passes -1, 0 to disarm it.
    failing_allocations(long nth, long count) { _tav_malloc_fail_at(nth, count); }
    ~failing_allocations() { _tav_malloc_fail_at(-1, 0); }
};

TEST(NetGatherers, AFailedAppendKeepsWhatWasGatheredWithStatus110) {
    // uts and mount namespaces let the test set its own host name and /etc/hosts, which the IPv6
    // gatherer resolves to fd00:: addresses.
    NamespaceScope ns(NamespaceScope::net | NamespaceScope::uts | NamespaceScope::mount);
    ENTER_NAMESPACE(ns);
    ASSERT_EQ(ns.sh(PAIR("e5", "5", "02:00:00:00:00:05", "e2", "2", "02:00:00:00:00:02")
                    "ip addr add 10.0.0.2/24 dev e2\nip addr add 10.0.0.5/24 dev e5\n"),
              "");
    ASSERT_EQ(ns.set_host_name("tavnet-v6host"), "");
    ASSERT_EQ(ns.bind_file("/etc/hosts", "fd00::7 tavnet-v6host\nfd00::8 tavnet-v6host\n"), "");

    // For IPv6 the first text is empty, as every IPv6 record's text is.
    const struct {
        int kind;
        const char *first_text;
    } cases[] = {{HOSTKIND_ETHER, "020000000002"}, {HOSTKIND_IP, "ip=10.0.0.2"}, {HOSTKIND_IPV6, ""}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.kind);
        context h = fresh_context();
        ASSERT_TRUE(h);
        hostid_entry *raw = nullptr;
        {
            // The first record is allocation 0; the first append fails.
            failing_allocations fail(1, -1);
            // A failed append still returns 0; the loss shows only in the status.
            ASSERT_EQ(_tav_gethostid(h.get(), &raw, c.kind), 0);
        }
        hostid_list list(raw);
        ASSERT_TRUE(list);
        EXPECT_EQ(list->kind, c.kind);
        EXPECT_EQ(list->next, nullptr);
        EXPECT_EQ(texts_of(list.get()), std::vector<std::string>{c.first_text});
        // The failed append sets TAV_ERR_INTERNAL with no errno.
        EXPECT_EQ(tav_stat(h.get()), TAV_ERR_INTERNAL);
        EXPECT_EQ(h->syserr, 0);
    }
}

// ---------------------------------------------------------------------------
// IPv4 addresses

struct IpFixture {
    const char *name;
    const char *setup;
    std::vector<std::string> expected;  // texts in list order; empty: nothing found
};

const IpFixture kIpFixtures[] = {
    {"no_addresses", "", {}},
    {"loopback_skipped_private_taken",
     "ip link set lo up\n" PAIR("v1", "2", "02:00:00:00:00:02", "v2", "3", "02:00:00:00:00:03")
     "ip addr add 10.1.2.3/24 dev v1\n",
     {"ip=10.1.2.3"}},
    {"any_127_address_skipped",
     PAIR("v1", "2", "02:00:00:00:00:02", "v2", "3", "02:00:00:00:00:03")
     "ip addr add 127.0.0.2/8 dev v1\nip addr add 127.9.9.9/32 dev v2\n",
     {}},
    {"list_order_and_interfaces_without_address",
     PAIR("v7", "7", "02:00:00:00:00:07", "v3", "3", "02:00:00:00:00:03")
     PAIR("v5", "5", "02:00:00:00:00:05", "v9", "9", "02:00:00:00:00:09")
     "ip addr add 192.168.7.9/24 dev v7\nip addr add 10.0.0.5/8 dev v3\nip addr add 255.1.0.254/32 dev v9\n",
     {"ip=10.0.0.5", "ip=192.168.7.9", "ip=255.1.0.254"}},
    {"primary_address_only",
     PAIR("v1", "2", "02:00:00:00:00:02", "v2", "3", "02:00:00:00:00:03")
     "ip addr add 10.1.1.1/24 dev v1\nip addr add 10.1.1.2/24 dev v1\n",
     {"ip=10.1.1.1"}},
    // The longest name an interface can have fills the request's 16 bytes with its terminator.
    {"fifteen_character_name",
     PAIR("abcdefghijklmno", "2", "02:00:00:00:00:02", "v3", "3", "02:00:00:00:00:03")
     "ip addr add 10.15.15.15/24 dev abcdefghijklmno\n",
     {"ip=10.15.15.15"}},
    {"interface_beyond_99999_listed",
     PAIR("far", "100000", "02:00:00:00:00:02", "near", "3", "02:00:00:00:00:03")
     "ip addr add 10.7.7.7/24 dev far\n",
     {"ip=10.7.7.7"}},
};

// Names the fixture in test output.
void PrintTo(const IpFixture &fx, std::ostream *os) { *os << fx.name; }

class IpGatherer : public ::testing::TestWithParam<IpFixture> {};

TEST_P(IpGatherer, TakesNonLoopbackAddressesInListOrder) {
    const IpFixture &fx = GetParam();
    NamespaceScope ns(NamespaceScope::net);
    ENTER_NAMESPACE(ns);
    ASSERT_EQ(ns.sh(fx.setup), "");

    gather(HOSTKIND_IP, [&](tav_handle *h, hostid_entry *list) {
        // The IPv4 gatherer keeps status 0 even when it finds nothing, unlike the hardware-address
        // scan with its -114.
        EXPECT_EQ(tav_stat(h), 0);
        if (fx.expected.empty()) {
            // Nothing found: a lone invalid head record with no address parts.
            EXPECT_EQ(list->kind, HOSTKIND_INVALID);
            EXPECT_EQ(list->value.addr.count, 0);
            EXPECT_EQ(list->next, nullptr);
            return;
        }
        EXPECT_EQ(texts_of(list), fx.expected);
        for (const hostid_entry *e = list; e; e = e->next) {
            EXPECT_EQ(e->kind, HOSTKIND_IP);
            EXPECT_EQ(e->value.addr.count, 4);
        }
    });
    // tav_hostids prints the same texts, or "invalid" when there are none.
    const auto all = run_tool({"tav_hostids", "ip"});
    EXPECT_EQ(lines_of(all.out), fx.expected.empty() ? std::vector<std::string>{"invalid"} : fx.expected);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, IpGatherer, ::testing::ValuesIn(kIpFixtures),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(IpGathererParts, HoldTheOctetsMostSignificantFirst) {
    NamespaceScope ns(NamespaceScope::net);
    ENTER_NAMESPACE(ns);
    ASSERT_EQ(ns.sh(PAIR("v1", "2", "02:00:00:00:00:02", "v2", "3", "02:00:00:00:00:03")
                    "ip addr add 10.1.2.3/24 dev v1\n"),
              "");
    gather(HOSTKIND_IP, [](tav_handle *, hostid_entry *list) {
        ASSERT_EQ(list->kind, HOSTKIND_IP);
        EXPECT_EQ(list->value.addr.count, 4);
        EXPECT_EQ(std::vector<int>(list->value.addr.parts, list->value.addr.parts + 4),
                  (std::vector<int>{10, 1, 2, 3}));
    });
}

TEST(IpGathererDescriptors, WithoutASocketNothingIsGatheredAndNoStatusSet) {
    NamespaceScope ns(NamespaceScope::net);
    ENTER_NAMESPACE(ns);
    ASSERT_EQ(ns.sh(PAIR("v1", "2", "02:00:00:00:00:02", "v2", "3", "02:00:00:00:00:03")
                    "ip addr add 10.1.2.3/24 dev v1\n"),
              "");
    const int lowest = lowest_free_descriptor();
    ASSERT_GE(lowest, 0);
    context h = fresh_context();
    ASSERT_TRUE(h);
    hostid_list list(static_cast<hostid_entry *>(_tav_malloc(h.get(), sizeof(hostid_entry))));
    ASSERT_TRUE(list);
    {
        descriptor_limit limit(static_cast<rlim_t>(lowest));
        ASSERT_TRUE(limit.ok());
        // Without a socket the gatherer gives up quietly: the head turns invalid and the status
        // stays 0, unlike the hardware-address scan's -117.
        _tav_gather_ip(h.get(), list.get());
    }
    EXPECT_EQ(list->kind, HOSTKIND_INVALID);
    EXPECT_EQ(list->value.addr.count, 0);
    EXPECT_EQ(list->next, nullptr);
    EXPECT_EQ(tav_stat(h.get()), 0);
}

// ---------------------------------------------------------------------------
// Host name: empty, unresolvable, resolvable to IPv6 addresses

TEST(HostNameGatherers, EmptyHostNameGivesNothing) {
    NamespaceScope ns(NamespaceScope::net | NamespaceScope::uts);
    ENTER_NAMESPACE(ns);
    ASSERT_EQ(ns.sh(PAIR("v1", "2", "02:00:00:00:00:02", "v2", "3", "02:00:00:00:00:03")
                    "ip addr add 10.1.2.3/24 dev v1\n"),
              "");
    // An empty host name makes both gatherers give nothing, even though v1 carries 10.1.2.3.
    ASSERT_EQ(ns.set_host_name(""), "");
    for (int kind : {HOSTKIND_IP, HOSTKIND_IPV6}) {
        SCOPED_TRACE(kind);
        gather(kind, [](tav_handle *h, hostid_entry *list) {
            EXPECT_EQ(list->kind, HOSTKIND_INVALID);
            EXPECT_EQ(list->next, nullptr);
            EXPECT_EQ(tav_stat(h), 0);
        });
    }
}

TEST(HostNameGatherers, UnresolvableHostNameGivesNoIpv6Record) {
    // The resolver may try its name server; with no route out of the fresh
    // namespace the attempt fails at once and nothing leaves.
    NamespaceScope ns(NamespaceScope::net | NamespaceScope::uts);
    ENTER_NAMESPACE(ns);
    // A name under .invalid, a domain reserved never to resolve.
    ASSERT_EQ(ns.set_host_name("tavnet-unresolvable.invalid"), "");
    gather(HOSTKIND_IPV6, [](tav_handle *h, hostid_entry *list) {
        EXPECT_EQ(list->kind, HOSTKIND_INVALID);
        EXPECT_EQ(list->value.addr.count, 0);
        EXPECT_EQ(list->next, nullptr);
        EXPECT_EQ(tav_stat(h), 0);
    });
    const auto all = run_tool({"tav_hostids", "ipv6"});
    EXPECT_EQ(all.out, "invalid\n");
    // When a kind gives nothing, tav_hostids prints "invalid" and exits with 1.
    EXPECT_EQ(all.exit_code, 1);
}

TEST(HostNameGatherers, ResolvableHostNameGivesOneRecordPerResolverEntry) {
    NamespaceScope ns(NamespaceScope::net | NamespaceScope::uts | NamespaceScope::mount);
    ENTER_NAMESPACE(ns);
    ASSERT_EQ(ns.set_host_name("tavnet-v6host"), "");
    ASSERT_EQ(ns.bind_file("/etc/hosts", "10.9.9.9 tavnet-v6host\nfd00::7 tavnet-v6host\n::1 tavnet-v6host\n"), "");

    // What the resolver answers, in its order, with the same hints.
    std::vector<std::vector<int>> expected;
    struct addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    // No socket type is set, so the resolver answers each address once per socket type, as the
    // gatherer's own query is expected to.
    hints.ai_family = AF_INET6;
    struct addrinfo *res = nullptr;
    ASSERT_EQ(getaddrinfo("tavnet-v6host", nullptr, &hints, &res), 0);
    for (const struct addrinfo *ai = res; ai; ai = ai->ai_next) {
        const auto *in6 = reinterpret_cast<const struct sockaddr_in6 *>(ai->ai_addr);
        expected.emplace_back(in6->sin6_addr.s6_addr, in6->sin6_addr.s6_addr + 16);
    }
    freeaddrinfo(res);
    // One entry per socket type, loopback kept.
    ASSERT_GE(expected.size(), 2u);

    gather(HOSTKIND_IPV6, [&](tav_handle *h, hostid_entry *list) {
        EXPECT_EQ(tav_stat(h), 0);
        std::vector<std::vector<int>> got;
        for (const hostid_entry *e = list; e; e = e->next) {
            EXPECT_EQ(e->kind, HOSTKIND_IPV6);
            EXPECT_EQ(e->value.addr.count, 16);
            got.emplace_back(e->value.addr.parts, e->value.addr.parts + 16);
        }
        // The same records in the resolver's order, the per-socket-type repeats included.
        EXPECT_EQ(got, expected);
        const std::vector<int> fd00_7 = {0xfd, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7};
        const std::vector<int> loopback = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
        EXPECT_NE(std::find(got.begin(), got.end(), fd00_7), got.end());
        EXPECT_NE(std::find(got.begin(), got.end(), loopback), got.end());
        // IPv6 records have an empty text form.
        EXPECT_EQ(texts_of(list), std::vector<std::string>(got.size(), ""));
    });
    const auto all = run_tool({"tav_hostids", "ipv6"});
    // One empty line per record, since IPv6 texts are empty.
    EXPECT_EQ(all.out, std::string(expected.size(), '\n'));
}

TEST(HostNameGatherers, HostNameOf64CharactersIsReadAsItsFirst63) {
    // The host name is read into 64 bytes, so the resolver is asked for its
    // first 63 characters; only that name is in the private /etc/hosts.
    const std::string name = "tavnet-" + std::string(56, 'h') + "x";
    ASSERT_EQ(name.size(), 64u);
    NamespaceScope ns(NamespaceScope::net | NamespaceScope::uts | NamespaceScope::mount);
    ENTER_NAMESPACE(ns);
    ASSERT_EQ(ns.sh(PAIR("v1", "2", "02:00:00:00:00:02", "v2", "3", "02:00:00:00:00:03")
                    "ip addr add 10.1.2.3/24 dev v1\n"),
              "");
    ASSERT_EQ(ns.set_host_name(name), "");
    ASSERT_EQ(ns.bind_file("/etc/hosts", "fd00::9 " + name.substr(0, 63) + "\n"), "");

    gather(HOSTKIND_IPV6, [](tav_handle *h, hostid_entry *list) {
        EXPECT_EQ(tav_stat(h), 0);
        const std::vector<int> fd00_9 = {0xfd, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9};
        for (const hostid_entry *e = list; e; e = e->next) {
            ASSERT_EQ(e->kind, HOSTKIND_IPV6);
            // Every record carries fd00::9, the address bound to the shortened name.
            EXPECT_EQ(std::vector<int>(e->value.addr.parts, e->value.addr.parts + 16), fd00_9);
        }
    });
    // The IPv4 gatherer only needs the name to be non-empty.
    gather(HOSTKIND_IP, [](tav_handle *, hostid_entry *list) {
        EXPECT_EQ(texts_of(list), std::vector<std::string>{"ip=10.1.2.3"});
    });
}

// ---------------------------------------------------------------------------
// Socket addresses

TEST(HostidIpaddr, TurnsSocketAddressesIntoRecords) {
    // Zeroed so kind, count and parts start clean; the sentinel shows whether _tav_hostid_ipaddr
    // touches next, which it must not.
    hostid_entry e;
    std::memset(&e, 0, sizeof e);
    hostid_entry sentinel;
    e.next = &sentinel;

    struct sockaddr_in in;
    std::memset(&in, 0, sizeof in);
    in.sin_family = AF_INET;
    ASSERT_EQ(inet_pton(AF_INET, "192.168.1.20", &in.sin_addr), 1);
    _tav_hostid_ipaddr(reinterpret_cast<const struct sockaddr *>(&in), &e);
    EXPECT_EQ(e.kind, HOSTKIND_IP);
    EXPECT_EQ(e.value.addr.count, 4);
    EXPECT_EQ(std::vector<int>(e.value.addr.parts, e.value.addr.parts + 4), (std::vector<int>{192, 168, 1, 20}));
    char text[TAV_HOSTID_TEXT_SIZE];
    _tav_asc_hostid(&e, text);
    // The IPv4 text is "ip=" followed by dotted decimal.
    EXPECT_STREQ(text, "ip=192.168.1.20");
    EXPECT_EQ(e.next, &sentinel);

    struct sockaddr_in6 in6;
    std::memset(&in6, 0, sizeof in6);
    in6.sin6_family = AF_INET6;
    ASSERT_EQ(inet_pton(AF_INET6, "2001:db8::ff:1", &in6.sin6_addr), 1);
    // The same record is reused; the IPv6 address overwrites kind, count and all 16 parts.
    _tav_hostid_ipaddr(reinterpret_cast<const struct sockaddr *>(&in6), &e);
    EXPECT_EQ(e.kind, HOSTKIND_IPV6);
    EXPECT_EQ(e.value.addr.count, 16);
    // Bytes in network order: 2001:db8::ff:1 spreads to 20 01 0d b8, nine zeros, then ff 00 01.
    EXPECT_EQ(std::vector<int>(e.value.addr.parts, e.value.addr.parts + 16),
              (std::vector<int>{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0, 1}));
    EXPECT_EQ(e.next, &sentinel);

    struct sockaddr_un un;
    std::memset(&un, 0, sizeof un);
    un.sun_family = AF_UNIX;
    // An AF_UNIX address is neither IPv4 nor IPv6, so the record becomes invalid with next still
    // untouched.
    _tav_hostid_ipaddr(reinterpret_cast<const struct sockaddr *>(&un), &e);
    EXPECT_EQ(e.kind, HOSTKIND_INVALID);
    EXPECT_EQ(e.next, &sentinel);
}

}  // namespace
