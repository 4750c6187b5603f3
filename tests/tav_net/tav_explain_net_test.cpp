// Explanations of hardware-address identifiers on real interfaces: each case
// builds a network namespace with veth pairs of chosen names, indexes and
// addresses. The JSON of tav_hostids is read by Python's json module and
// compared with what `ip -j link` shows, with get_hostid, and with the
// library's tav_all_hostids; the facts come from the namespace's own sysfs
// or from a fixture tree.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "json_check.h"
#include "netns.h"
#include "process.h"
#include "run_tool.h"
#include "sysfs_fixture.h"
#include "tav_explain.h"
#include "tav_internal.h"
#include "tav_owners.h"
#include "text.h"

namespace {

using testsupport::NamespaceScope;
using testsupport::ParsedJson;
using testsupport::SysfsFixture;

using context = testsupport::tav_context;

using explanation = testsupport::tav_explanation_ptr;

// A veth pair with both ends' names, indexes and addresses chosen. Names
// may hold any byte the kernel accepts; they go to `ip` as arguments.
struct Veth {
    // Name of the first end; ip receives it as one argument, so quotes and backslashes need no
    // shell escaping.
    std::string a;
    // Indexes and addresses are kept as text because they go straight onto the ip command line.
    const char *index_a;
    const char *mac_a;
    std::string b;
    const char *index_b;
    const char *mac_b;
};

// Makes the pairs in the current namespace; "" or what went wrong.
std::string make_pairs(const std::vector<Veth> &pairs) {
    // Each pair takes three ip commands: one creates both ends with fixed indexes, then one sets
    // each end's address. The first failing command stops everything, and its stderr is returned.
    for (const auto &p : pairs) {
        const std::vector<std::vector<std::string>> commands = {
            {"ip", "link", "add", "name", p.a, "index", p.index_a, "type", "veth", "peer", "name", p.b, "index",
             p.index_b},
            {"ip", "link", "set", "dev", p.a, "address", p.mac_a},
            {"ip", "link", "set", "dev", p.b, "address", p.mac_b},
        };
        for (const auto &argv : commands) {
            const auto r = testsupport::run(argv);
            if (r.exit_code != 0) return "ip failed: " + r.err;
        }
    }
    return "";
}

using tavnet::run_tool;

// The interface the rule picks from what `ip -j link` shows: the lowest
// index whose name lacks "dummy" and whose address is not all zero.
struct Pick {
    bool found = false;
    std::string name;
    long index = 0;
};

// Walks every element of the top-level array that ip -j link prints, taking links.num("/") as the
// element count. Only a strictly smaller index replaces the pick, so the lowest index wins
// whatever the listing order.
Pick pick_from_ip_link(const ParsedJson &links) {
    Pick best;
    for (long i = 0; i < links.num("/"); ++i) {
        const std::string at = "/" + std::to_string(i);
        const std::string name = links.str(at + "/ifname");
        const std::string address = links.str(at + "/address");
        const long index = links.num(at + "/ifindex");
        // The dummy test is a case-sensitive substring match, as in the literal scan. A link
        // without an address field reads as empty and is skipped like an all-zero one.
        if (name.find("dummy") != std::string::npos || address.empty() || address == "00:00:00:00:00:00") continue;
        if (!best.found || index < best.index) best = {true, name, index};
    }
    return best;
}

// The warnings of identifier `at` ("/kinds/0/identifiers/1") as one text.
std::string warnings_at(const ParsedJson &json, const std::string &at) {
    std::string out;
    // Warnings are joined with commas and no spaces, matching the strings in kVethCases.
    for (long w = 0; w < json.num(at + "/warnings"); ++w) {
        if (!out.empty()) out += ",";
        out += json.str(at + "/warnings/" + std::to_string(w));
    }
    return out;
}

std::string text_of_first_line_after(const std::string &out, const std::string &prefix) {
    // Returns the rest of the line after the first occurrence of prefix, or "" when prefix is
    // absent. With no following newline, find gives npos and substr clamps the oversized count to
    // the end of out.
    const size_t at = out.find(prefix);
    if (at == std::string::npos) return "";
    const size_t start = at + prefix.size();
    return out.substr(start, out.find('\n', start) - start);
}

// ---------------------------------------------------------------------------
// Interfaces in the namespace's own sysfs

struct VethCase {
    // Case name, used as the gtest parameter suffix, so it must consist of letters, digits and
    // underscores.
    const char *name;
    std::vector<Veth> pairs;
    std::map<std::string, std::string> warnings;  // identifier's interface -> warnings, comma-separated
    std::map<std::string, std::string> skipped;   // skipped interface -> reason
};

// lo is skipped for its zero address in every case, names containing "dummy" are skipped, and
// addresses with the 0x02 bit of the first octet set carry locally-administered. In
// odd_bytes_in_names the literal "x\xff" "dummy" is split in two because a hex escape would
// otherwise absorb the following d.
const VethCase kVethCases[] = {
    {"loopback_only", {}, {}, {{"lo", "zero-address"}}},
    {"locally_administered_first",
     {{"dummy0", "2", "00:16:3e:00:00:02", "la0", "3", "02:11:22:33:44:55"},
      {"kvm0", "4", "52:54:00:12:34:56", "xen0", "5", "00:16:3e:aa:bb:cc"}},
     {{"la0", "locally-administered,virtual-interface"},
      {"kvm0", "locally-administered,virtual-interface,vm-vendor"},
      {"xen0", "virtual-interface,vm-vendor"}},
     {{"lo", "zero-address"}, {"dummy0", "dummy-name"}}},
    {"hypervisor_prefix_first",
     {{"vmw0", "2", "00:50:56:01:02:03", "mydummyx", "3", "00:50:56:01:02:04"},
      {"hv0", "7", "00:15:5d:01:02:03", "vbox0", "6", "08:00:27:01:02:03"}},
     {{"vmw0", "virtual-interface,vm-vendor"},
      {"vbox0", "virtual-interface,vm-vendor"},
      {"hv0", "virtual-interface,vm-vendor"}},
     {{"lo", "zero-address"}, {"mydummyx", "dummy-name"}}},
    {"odd_bytes_in_names",
     {{"q\"b\\\xffz", "4", "00:1b:21:0a:0b:0c", "x\xff" "dummy", "3", "00:1b:21:0a:0b:0d"},
      {"p\x01\xc3\xa9", "5", "02:00:00:00:00:05", "n\\\"", "6", "00:1b:21:0a:0b:0e"}},
     {{"q\"b\\\xffz", "virtual-interface"},
      {"p\x01\xc3\xa9", "locally-administered,virtual-interface"},
      {"n\\\"", "virtual-interface"}},
     {{"lo", "zero-address"}, {"x\xff" "dummy", "dummy-name"}}},
};

// Lets gtest print a case by its name instead of dumping its bytes in failure messages.
void PrintTo(const VethCase &c, std::ostream *os) { *os << c.name; }

class ExplainVeth : public ::testing::TestWithParam<VethCase> {};

TEST_P(ExplainVeth, JsonAgreesWithIpLinkGetHostidAndTheLibrary) {
    const VethCase &c = GetParam();
    // A private mount namespace lets the sysfs mount below replace /sys only for this test; the
    // fresh network namespace starts with lo alone.
    NamespaceScope ns(NamespaceScope::net | NamespaceScope::mount);
    if (!ns.ok()) GTEST_SKIP() << ns.why_not();
    // A sysfs of this network namespace: /sys shows the host's interfaces.
    ASSERT_EQ(ns.sh("mount -t sysfs sysfs /sys\n"), "");
    ASSERT_EQ(make_pairs(c.pairs), "");

    // The JSON run and the plain run below must report the same identifiers, in the same order,
    // with the same exit code.
    const auto json_run = run_tool({"tav_hostids", "--json", "ether"});
    const ParsedJson json(json_run.out);
    ASSERT_TRUE(json.ok()) << json.error() << json_run.out;
    const auto links_run = testsupport::run({"ip", "-j", "link"});
    // ip's own JSON is parsed with ParsedJson::lenient, while the tool's JSON above must pass the
    // strict parse.
    const ParsedJson links = ParsedJson::lenient(links_run.out);
    ASSERT_TRUE(links.ok()) << links.error() << links_run.out;
    const Pick pick = pick_from_ip_link(links);

    // The identifiers are the plain listing's lines.
    const auto plain = run_tool({"tav_hostids", "ether"});
    const auto plain_lines = testsupport::lines_of(plain.out);
    ASSERT_EQ(json.num("/kinds/0/identifiers"), static_cast<long>(plain_lines.size()));
    for (size_t i = 0; i < plain_lines.size(); ++i)
        EXPECT_EQ(json.str("/kinds/0/identifiers/" + std::to_string(i) + "/text"), plain_lines[i]);
    EXPECT_EQ(json_run.exit_code, plain.exit_code);

    const auto hostid = run_tool({"get_hostid", "--text"});
    // With no eligible interface the ether kind reports not found, with TAV_ERR_NO_ETHER as a
    // changed status, and get_hostid falls back to the user kind, which shows in its exit code.
    if (!pick.found) {
        EXPECT_EQ(json.type("/kinds/0/found"), "false");
        EXPECT_EQ(json.num("/kinds/0/status"), TAV_ERR_NO_ETHER);
        EXPECT_EQ(json.type("/kinds/0/status_changed"), "true");
        EXPECT_EQ(hostid.exit_code, HOSTKIND_USER);
    } else {
        EXPECT_EQ(json.type("/kinds/0/found"), "true");
        // The first identifier is the pick, and its text is what get_hostid prints as the HostID.
        EXPECT_EQ(json.str("/kinds/0/identifiers/0/interface"), pick.name);
        EXPECT_EQ(json.num("/kinds/0/identifiers/0/index"), pick.index);
        EXPECT_EQ(hostid.exit_code, HOSTKIND_ETHER);
        EXPECT_EQ(text_of_first_line_after(hostid.out, "Your HostID is: "),
                  json.str("/kinds/0/identifiers/0/text"));
    }

    std::map<std::string, std::string> warnings, skipped;
    for (long i = 0; i < json.num("/kinds/0/identifiers"); ++i) {
        const std::string at = "/kinds/0/identifiers/" + std::to_string(i);
        if (json.type(at + "/interface") != "string") continue;  // "invalid"
        EXPECT_EQ(json.type(at + "/sysfs"), "true");
        // Keyed by interface name; the identifiers of each case sit on distinct interfaces, so no
        // entry is overwritten.
        warnings[json.str(at + "/interface")] = warnings_at(json, at);
    }
    for (long i = 0; i < json.num("/kinds/0/skipped"); ++i) {
        const std::string at = "/kinds/0/skipped/" + std::to_string(i);
        skipped[json.str(at + "/interface")] = json.str(at + "/reason");
    }
    // Maps compare regardless of the JSON's order, so only which interface got which warnings or
    // reason matters.
    EXPECT_EQ(warnings, c.warnings);
    EXPECT_EQ(skipped, c.skipped);

    // The library's explanation: the same identifiers as tav_all_hostids,
    // every interface `ip` shows looked at once, in index order.
    context h(tav_init(".", ".", ""));
    ASSERT_TRUE(h);
    std::vector<std::string> all;
    char **texts = tav_all_hostids(h.get(), HOSTKIND_ETHER);
    // tav_all_hostids gives a null-terminated array; a null result leaves all empty, and the array
    // is freed as a whole afterwards.
    for (char **t = texts; t && *t; ++t) all.emplace_back(*t);
    tav_all_hostids_free(texts);
    explanation e(tav_explain(h.get(), HOSTKIND_ETHER, nullptr));
    ASSERT_TRUE(e);
    std::vector<std::string> explained;
    for (int i = 0; i < e->id_count; ++i) explained.emplace_back(e->ids[i].text);
    EXPECT_EQ(explained, all);
    // Every link ip lists, lo and skipped ones included, gets one interface entry.
    EXPECT_EQ(e->interface_count, links.num("/"));
    // Strictly increasing indexes also rule out any interface appearing twice.
    for (int i = 1; i < e->interface_count; ++i) EXPECT_LT(e->interfaces[i - 1].index, e->interfaces[i].index);
}

// Names each instantiation after the case's name field.
INSTANTIATE_TEST_SUITE_P(Fixtures, ExplainVeth, ::testing::ValuesIn(kVethCases),
                         [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Facts from a fixture sysfs tree

using Device = SysfsFixture::Device;

struct TreeCase {
    const char *name;
    std::vector<std::pair<std::string, Device>> tree;  // interfaces in the fixture
    std::vector<unsigned> warnings;                    // of the identifiers, in index order
    // 1 where the identifier's interface is present in the fixture tree; interfaces left out of
    // the tree get 0 and none of the warnings the tree supplies.
    std::vector<int> in_sysfs;
    const char *ending;  // a line the --explain output ends with
};

// Short names for the warning bits, so each expected row of kTreeCases fits on one line.
const unsigned LA = TAV_WARN_LOCALLY_ADMINISTERED, VIRT = TAV_WARN_VIRTUAL_INTERFACE, USB = TAV_WARN_REMOVABLE,
               WIFI = TAV_WARN_WIRELESS, VM = TAV_WARN_VM_VENDOR, SEV = TAV_WARN_SEVERAL_WIRED;

// eno1 2, enp3s0 3, usb0 4, wlp2s0 5, veth0 6, vnet1 7.
const std::vector<Veth> kTreePairs = {
    {"eno1", "2", "00:1b:21:0a:0b:0c", "enp3s0", "3", "3c:ec:ef:01:02:03"},
    {"usb0", "4", "00:24:9b:11:22:33", "wlp2s0", "5", "00:21:6a:44:55:66"},
    {"veth0", "6", "00:0c:29:77:88:99", "vnet1", "7", "02:00:00:00:00:07"},
};

// Identifiers follow kTreePairs in index order: eno1, enp3s0, usb0, wlp2s0, veth0, vnet1. In
// three_wired, eno1, enp3s0 and usb0 count as wired, so all three carry several-wired and the
// explanation ends with that warning. In one_wired only eno1 is a wired device, so nothing applies
// to it. vnet1, never in the tree, carries only LA from its address.
const TreeCase kTreeCases[] = {
    {"three_wired",
     {{"eno1", Device::pci}, {"enp3s0", Device::pci}, {"usb0", Device::usb}, {"wlp2s0", Device::wireless},
      {"veth0", Device::none}},
     {SEV, SEV, USB | SEV, WIFI, VIRT | VM, LA},
     {1, 1, 1, 1, 1, 0},
     "- several-wired: 3 wired interfaces have burned-in addresses: which one comes first follows the interface "
     "indexes, and their order can change between boots or when an adapter is added."},
    {"one_wired",
     {{"eno1", Device::pci}, {"enp3s0", Device::none}, {"wlp2s0", Device::wireless}},
     {0, VIRT, 0, WIFI, VM, LA},
     {1, 1, 0, 1, 0, 0},
     "No warning applies to it: a wired interface with a burned-in address is the most stable source of a "
     "HostID."},
};

void PrintTo(const TreeCase &c, std::ostream *os) { *os << c.name; }

class ExplainSysfsTree : public ::testing::TestWithParam<TreeCase> {};

TEST_P(ExplainSysfsTree, WarningsFollowTheTree) {
    const TreeCase &c = GetParam();
    // Only a network namespace is needed: the facts come from the fixture tree given to
    // tav_explain, not from /sys.
    NamespaceScope ns(NamespaceScope::net);
    if (!ns.ok()) GTEST_SKIP() << ns.why_not();
    ASSERT_EQ(make_pairs(kTreePairs), "");
    SysfsFixture sysfs;
    ASSERT_FALSE(sysfs.root().empty());
    // Only the interfaces a case names get devices in the tree; the rest stay absent from it.
    for (const auto &[name, device] : c.tree) ASSERT_TRUE(sysfs.add_interface(name, device));

    context h(tav_init(".", ".", ""));
    ASSERT_TRUE(h);
    explanation e(tav_explain(h.get(), HOSTKIND_ETHER, sysfs.root().c_str()));
    ASSERT_TRUE(e);
    std::vector<unsigned> warnings;
    std::vector<int> in_sysfs;
    for (int i = 0; i < e->id_count; ++i) {
        // Each identifier must name an interface entry, since its number indexes e->interfaces on
        // the next lines.
        ASSERT_GE(e->ids[i].interface, 0);
        warnings.push_back(e->ids[i].warnings);
        in_sysfs.push_back(e->interfaces[e->ids[i].interface].in_sysfs);
    }
    EXPECT_EQ(warnings, c.warnings);
    EXPECT_EQ(in_sysfs, c.in_sysfs);

    // The tool gets the same tree through --sysfs-root.
    const auto r = run_tool({"tav_hostids", "--explain", "--sysfs-root", sysfs.root(), "ether"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // eno1 has index 2, the lowest among non-dummy interfaces with nonzero addresses, so it is
    // chosen whatever the tree holds.
    EXPECT_NE(r.out.find("get_hostid would use 001b210a0b0c, the hardware address of \"eno1\" (index 2).\n"),
              std::string::npos)
        << r.out;
    const auto lines = testsupport::lines_of(r.out);
    ASSERT_FALSE(lines.empty());
    // The whole last line must match, so extra text after the expected sentence also fails.
    EXPECT_EQ(lines.back(), c.ending) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ExplainSysfsTree, ::testing::ValuesIn(kTreeCases),
                         [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Allocation failures

// Arms the allocation failure seam for one scope.
class failing_allocations {
public:
    // The destructor passes -1, 0 to disarm the seam, so only allocations inside the scope are
    // affected.
    failing_allocations(long nth, long count) { _tav_malloc_fail_at(nth, count); }
    ~failing_allocations() { _tav_malloc_fail_at(-1, 0); }
};

TEST(ExplainAllocation, ARecordThatCannotBeMadeEndsTheScanAsTavAllHostidsSeesIt) {
    NamespaceScope ns(NamespaceScope::net);
    if (!ns.ok()) GTEST_SKIP() << ns.why_not();
    // With lo at index 1, e2 at 2 and e5 at 5 there are three interfaces; e2 is met first, so e5's
    // record is the one that fails.
    ASSERT_EQ(make_pairs({{"e5", "5", "02:00:00:00:00:05", "e2", "2", "02:00:00:00:00:02"}}), "");

    context h(tav_init(".", ".", ""));
    ASSERT_TRUE(h);
    explanation e;
    {
        // The first record is allocation 0; the record for e5 fails.
        failing_allocations fail(1, -1);
        e.reset(tav_explain(h.get(), HOSTKIND_ETHER, nullptr));
    }
    // The explanation still exists: it holds the one identifier gathered before the failure, e2's,
    // and marks e5 as not recorded with no identifier.
    ASSERT_TRUE(e);
    ASSERT_EQ(e->id_count, 1);
    EXPECT_STREQ(e->ids[0].text, "020000000002");
    // The failed record is reported as TAV_ERR_INTERNAL on the explanation and flagged as a status
    // change.
    EXPECT_EQ(e->status, TAV_ERR_INTERNAL);
    EXPECT_EQ(e->status_changed, 1);
    ASSERT_EQ(e->interface_count, 3);
    EXPECT_EQ(e->interfaces[2].index, 5);
    EXPECT_EQ(e->interfaces[2].outcome, TAV_IF_NOT_RECORDED);
    EXPECT_EQ(e->interfaces[2].identifier, -1);
    const ParsedJson json(e->json);
    ASSERT_TRUE(json.ok()) << json.error();
    // skipped/0 belongs to lo and its zero address, so e5's entry is the second.
    EXPECT_EQ(json.str("/skipped/1/reason"), "not-recorded");

    {
        // Without even the first record nothing is gathered or explained.
        failing_allocations fail(0, 1);
        // When not even the first record can be allocated, tav_explain returns null and the
        // context holds TAV_ERR_MALLOC.
        EXPECT_EQ(tav_explain(h.get(), HOSTKIND_ETHER, nullptr), nullptr);
    }
    EXPECT_EQ(tav_stat(h.get()), TAV_ERR_MALLOC);
}

}  // namespace
