// Explanations of host identifiers: interface facts from a fixture sysfs
// tree, stability warnings, explanations that agree with tav_all_hostids,
// and tav_hostids --json / --explain (JSON read by Python's json module).
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "expected_ids.h"
#include "json_check.h"
#include "netns.h"
#include "process.h"
#include "sysfs_fixture.h"
#include "tav_explain.h"
#include "tav_explain_internal.h"
#include "tav_internal.h"
#include "tav_owners.h"
#include "text.h"

// Defined in explain_api_from_c.c and declared with C linkage so that this C++ file links to it.
extern "C" int c_explain_user(const char *expected);

namespace {

using testsupport::ParsedJson;
using testsupport::SysfsFixture;

using context = testsupport::tav_context;

using explanation = testsupport::tav_explanation_ptr;

// Wraps the handle from tav_init in testsupport's context type; a null handle tests false through
// the wrapper.
context fresh_context() { return context(tav_init(".", ".", "")); }

std::vector<std::string> all_hostids(TAV_HANDLE h, int kind) {
    std::vector<std::string> out;
    char **texts = tav_all_hostids(h, kind);
    // Stops at the first null entry and also accepts a null array, which gives an empty vector.
    // The array then goes back to tav_all_hostids_free.
    for (char **t = texts; t && *t; ++t) out.emplace_back(*t);
    tav_all_hostids_free(texts);
    return out;
}

// Collects the texts in index order so they compare directly with all_hostids.
std::vector<std::string> id_texts(const tav_explanation &e) {
    std::vector<std::string> out;
    for (int i = 0; i < e.id_count; ++i) out.emplace_back(e.ids[i].text);
    return out;
}

// ---------------------------------------------------------------------------
// Facts and warnings

TEST(SysfsFacts, ReadDeviceUsbAndWirelessFromTheTree) {
    SysfsFixture sysfs;
    ASSERT_FALSE(sysfs.root().empty());
    ASSERT_TRUE(sysfs.add_interface("wired0", SysfsFixture::Device::pci));
    ASSERT_TRUE(sysfs.add_interface("usb0", SysfsFixture::Device::usb));
    ASSERT_TRUE(sysfs.add_interface("wlan0", SysfsFixture::Device::wireless));
    ASSERT_TRUE(sysfs.add_interface("br0", SysfsFixture::Device::none));

    const struct {
        const char *name;
        bool in_sysfs, has_device, on_usb, wireless;
    } cases[] = {
        {"wired0", true, true, false, false}, {"usb0", true, true, true, false}, {"wlan0", true, true, false, true},
        {"br0", true, false, false, false},   {"absent", false, false, false, false},
        // Names that would leave class/net are never looked up.
        {"..", false, false, false, false},   {".", false, false, false, false},
        {"", false, false, false, false},     {"../net", false, false, false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The root is passed explicitly, so the facts come from the fixture tree and not from the
        // machine's own sysfs.
        const tav::netif_facts f = tav::netif_facts_of(sysfs.root(), c.name);
        EXPECT_EQ(f.in_sysfs, c.in_sysfs);
        EXPECT_EQ(f.has_device, c.has_device);
        EXPECT_EQ(f.on_usb, c.on_usb);
        EXPECT_EQ(f.wireless, c.wireless);
    }
}

// One interface's hardware address with its sysfs facts, later turned into an ether_source.
struct WarningSource {
    unsigned char hwaddr[6];
    tav::netif_facts facts;
};

constexpr tav::netif_facts kWired{true, true, false, false};
constexpr tav::netif_facts kUsb{true, true, true, false};
constexpr tav::netif_facts kWireless{true, true, false, true};
constexpr tav::netif_facts kVirtual{true, false, false, false};
constexpr tav::netif_facts kUnknown{false, false, false, false};

struct WarningCase {
    const char *what;
    std::vector<WarningSource> sources;
    std::vector<unsigned> expected;
};

// Each warning is one bit. An expected vector holds one combined mask per source, in source order.
const unsigned LA = TAV_WARN_LOCALLY_ADMINISTERED, VIRT = TAV_WARN_VIRTUAL_INTERFACE, USB = TAV_WARN_REMOVABLE,
               WIFI = TAV_WARN_WIRELESS, VM = TAV_WARN_VM_VENDOR, SEV = TAV_WARN_SEVERAL_WIRED;

// The first-octet bit 0x02 marks a locally administered address (0x02, 0x52, 0x06 all have it).
// Only wired or USB addresses with that bit clear count toward several-wired. So the two wired
// hypervisor addresses get VM | SEV, while the kVirtual one gets VIRT and the kUnknown one only
// VM.
const WarningCase kWarningCases[] = {
    {"one burned-in wired", {{{0x00, 0x1b, 0x21, 1, 2, 3}, kWired}}, {0}},
    {"software-set address", {{{0x02, 0x1b, 0x21, 1, 2, 3}, kWired}}, {LA}},
    {"QEMU prefix is also locally administered", {{{0x52, 0x54, 0x00, 1, 2, 3}, kWired}}, {LA | VM}},
    {"hypervisor prefixes", {{{0x00, 0x16, 0x3e, 1, 2, 3}, kVirtual}, {{0x00, 0x15, 0x5d, 1, 2, 3}, kUnknown},
                             {{0x08, 0x00, 0x27, 1, 2, 3}, kWired}, {{0x00, 0x1c, 0x42, 1, 2, 3}, kWired}},
     {VM | VIRT, VM, VM | SEV, VM | SEV}},
    {"two burned-in wired", {{{0x00, 0x1b, 0x21, 1, 2, 3}, kWired}, {{0x3c, 0xec, 0xef, 1, 2, 3}, kWired}},
     {SEV, SEV}},
    {"a USB adapter is wired too", {{{0x00, 0x1b, 0x21, 1, 2, 3}, kWired}, {{0x00, 0x24, 0x9b, 1, 2, 3}, kUsb}},
     {SEV, USB | SEV}},
    {"software-set, wireless, virtual and unknown ones are not counted",
     {{{0x00, 0x1b, 0x21, 1, 2, 3}, kWired}, {{0x06, 0x1b, 0x21, 1, 2, 3}, kWired},
      {{0x00, 0x21, 0x6a, 1, 2, 3}, kWireless}, {{0x00, 0x11, 0x22, 1, 2, 3}, kVirtual},
      {{0x00, 0x11, 0x23, 1, 2, 3}, kUnknown}},
     {0, LA, WIFI, VIRT, 0}},
    {"nothing", {}, {}},
};

// Whole vectors are compared, so the result needs one mask per source in order; no sources give an
// empty vector.
TEST(EtherWarnings, FollowFromAddressesAndFacts) {
    for (const auto &c : kWarningCases) {
        SCOPED_TRACE(c.what);
        std::vector<tav::ether_source> sources;
        for (const auto &s : c.sources) sources.push_back({s.hwaddr, s.facts});
        EXPECT_EQ(tav::ether_warnings(sources), c.expected);
    }
}

// tav_warning_name names only a single defined bit: 0, a combination, or the bit at TAV_WARN_COUNT
// give null. Outcome numbers -1 and 5 fall outside the named range.
TEST(EtherWarnings, NamesOfWarningsOutcomesAndVendors) {
    EXPECT_STREQ(tav_warning_name(LA), "locally-administered");
    EXPECT_STREQ(tav_warning_name(VIRT), "virtual-interface");
    EXPECT_STREQ(tav_warning_name(USB), "removable");
    EXPECT_STREQ(tav_warning_name(WIFI), "wireless");
    EXPECT_STREQ(tav_warning_name(VM), "vm-vendor");
    EXPECT_STREQ(tav_warning_name(SEV), "several-wired");
    EXPECT_EQ(tav_warning_name(0), nullptr);
    EXPECT_EQ(tav_warning_name(LA | VM), nullptr);
    EXPECT_EQ(tav_warning_name(1u << TAV_WARN_COUNT), nullptr);

    EXPECT_STREQ(tav_outcome_name(TAV_IF_NAME_DUMMY), "dummy-name");
    EXPECT_STREQ(tav_outcome_name(TAV_IF_REQUEST_FAILED), "request-failed");
    EXPECT_STREQ(tav_outcome_name(TAV_IF_ZERO_ADDRESS), "zero-address");
    EXPECT_STREQ(tav_outcome_name(TAV_IF_NOT_RECORDED), "not-recorded");
    EXPECT_EQ(tav_outcome_name(-1), nullptr);
    EXPECT_EQ(tav_outcome_name(5), nullptr);

    // The two addresses differ only in their third byte, so the vendor match needs the whole
    // leading prefix.
    const unsigned char vmware[6] = {0x00, 0x50, 0x56, 0xaa, 0, 1}, other[6] = {0x00, 0x50, 0x57, 0xaa, 0, 1};
    EXPECT_STREQ(tav_vm_vendor(vmware), "VMware");
    EXPECT_EQ(tav_vm_vendor(other), nullptr);
    EXPECT_EQ(tav_vm_vendor(nullptr), nullptr);
}

// ---------------------------------------------------------------------------
// Explanations of kinds other than hardware addresses

int first_board_value(char *value, void *) {
    std::strcpy(value, "A1-77");
    return 0;
}

// Kind 77 is registered here and 42 is not, so 42 has no name and yields the lone text "invalid".
TEST(Explain, IdentifiersAreThoseOfTavAllHostids) {
    context h = fresh_context();
    ASSERT_TRUE(h);
    ASSERT_EQ(tav_add_isv_def_hostid_type(h.get(), "board", 77, 0, first_board_value, nullptr), 0);
    const struct {
        int kind;
        const char *name;  // null: none
        bool found;
    } cases[] = {
        {HOSTKIND_USER, "user", true},      {HOSTKIND_HOST, "host", true},    {HOSTKIND_STRING, "string", true},
        {HOSTKIND_SN, "sn", true},          {HOSTKIND_ISV, "isv", true},      {HOSTKIND_HOSTID32, "hostid32", true},
        {HOSTKIND_DISKSN, "disksn", false}, {42, nullptr, false},             {77, "board", true},
        {HOSTKIND_INVALID, "invalid", false}, {HOSTKIND_ETHER, "ether", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.kind);
        const std::vector<std::string> expected = all_hostids(h.get(), c.kind);
        explanation e(tav_explain(h.get(), c.kind, nullptr));
        ASSERT_TRUE(e);
        EXPECT_EQ(id_texts(*e), expected);
        EXPECT_EQ(e->kind, c.kind);
        if (c.name) {
            EXPECT_STREQ(e->kind_name, c.name);
        } else {
            EXPECT_EQ(e->kind_name, nullptr);
        }
        // For every kind, including ether, found is false exactly when the only identifier is
        // "invalid".
        EXPECT_EQ(e->found != 0, expected != std::vector<std::string>{"invalid"});
        if (c.kind != HOSTKIND_ETHER) {
            // (An ether scan may find nothing on a bare machine.)
            EXPECT_EQ(e->found != 0, c.found);
            // Only ether explanations report interfaces; every other identifier carries interface
            // -1.
            EXPECT_EQ(e->interface_count, 0);
            for (int i = 0; i < e->id_count; ++i) EXPECT_EQ(e->ids[i].interface, -1);
        }

        // The JSON must repeat the struct: number, name (null when kind_name is null), source,
        // status and identifier texts. Status is read from the context after the explain call.
        const ParsedJson json(e->json);
        ASSERT_TRUE(json.ok()) << json.error() << e->json;
        EXPECT_EQ(json.num("/number"), c.kind);
        EXPECT_EQ(json.type("/name"), c.name ? "string" : "null");
        EXPECT_EQ(json.str("/source"), e->source);
        EXPECT_EQ(json.num("/status"), tav_stat(h.get()));
        ASSERT_EQ(json.num("/identifiers"), static_cast<long>(expected.size()));
        for (size_t i = 0; i < expected.size(); ++i)
            EXPECT_EQ(json.str("/identifiers/" + std::to_string(i) + "/text"), expected[i]);
    }
    // A vendor kind's identifier is keyword=value, and the source text names the keyword in
    // quotes.
    explanation board(tav_explain(h.get(), 77, nullptr));
    ASSERT_TRUE(board);
    EXPECT_EQ(id_texts(*board), std::vector<std::string>{"board=A1-77"});
    EXPECT_NE(std::string(board->source).find("\"board\""), std::string::npos);
}

// The C caller must see the same normalised login as the C++ side expects.
TEST(Explain, CallableFromC) { EXPECT_EQ(c_explain_user(("user=" + testsupport::expected_login()).c_str()), 0); }

// The explanation copies the context's status and syserr. status_changed stays 0 for host because
// the status was set by _tav_set_status beforehand, not by the gathering.
TEST(Explain, StatusIsTheContextsAndSaysWhetherTheGatheringSetIt) {
    context h = fresh_context();
    ASSERT_TRUE(h);
    explanation user(tav_explain(h.get(), HOSTKIND_USER, nullptr));
    ASSERT_TRUE(user);
    EXPECT_EQ(user->status, 0);
    EXPECT_EQ(user->status_changed, 0);
    _tav_set_status(h.get(), TAV_ERR_NO_ETHER, 19);
    explanation host(tav_explain(h.get(), HOSTKIND_HOST, nullptr));
    ASSERT_TRUE(host);
    EXPECT_EQ(host->status, TAV_ERR_NO_ETHER);
    EXPECT_EQ(host->syserr, 19);
    EXPECT_EQ(host->status_changed, 0);
    // A null handle gives no explanation, and freeing a null explanation is accepted.
    EXPECT_EQ(tav_explain(nullptr, HOSTKIND_USER, nullptr), nullptr);
    tav_explanation_free(nullptr);
}

TEST(Explain, ALoginNameOfAnyBytesRoundTripsThroughTheJson) {
    // The context's name is set directly, past the normalisation, so that
    // the quote and the newline reach the writer as they are.
    const std::string raw = "an\"n\\o\nw\xff\xc3(\xc3\xa9";
    context h = fresh_context();
    ASSERT_TRUE(h);
    // The name needs room for its terminator. The field is zeroed first so the bytes after the
    // name end it.
    ASSERT_LT(raw.size(), sizeof h->username);
    std::memset(h->username, 0, sizeof h->username);
    std::memcpy(h->username, raw.data(), raw.size());

    explanation e(tav_explain(h.get(), HOSTKIND_USER, nullptr));
    ASSERT_TRUE(e);
    ASSERT_EQ(id_texts(*e), all_hostids(h.get(), HOSTKIND_USER));
    // The explanation applies no normalisation of its own: the quote, backslash, newline and
    // invalid UTF-8 bytes come back unchanged, as from tav_all_hostids.
    EXPECT_EQ(id_texts(*e), std::vector<std::string>{"user=" + raw});
    const ParsedJson json(e->json);
    ASSERT_TRUE(json.ok()) << json.error() << e->json;
    EXPECT_EQ(json.str("/identifiers/0/text"), "user=" + raw);
}

// ---------------------------------------------------------------------------
// tav_hostids --json / --explain

testsupport::RunResult tool(const std::vector<std::string> &args) {
    // argv[0] is the built tool; run gives back exit code, standard output and standard error.
    std::vector<std::string> argv = {testsupport::bin_path("tav_hostids")};
    argv.insert(argv.end(), args.begin(), args.end());
    return testsupport::run(argv);
}

// Kinds appear in argument order. The unnamed kind 42 still gets an entry with a null name, found
// false and the text "invalid".
TEST(TavHostidsReport, JsonDescribesEachKindInOrder) {
    const auto r = tool({"--json", "user", "host", "42"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const ParsedJson json(r.out);
    ASSERT_TRUE(json.ok()) << json.error() << r.out;
    EXPECT_EQ(json.num("/kinds"), 3);
    EXPECT_EQ(json.str("/kinds/0/name"), "user");
    EXPECT_EQ(json.num("/kinds/0/number"), HOSTKIND_USER);
    EXPECT_EQ(json.str("/kinds/0/identifiers/0/text"), "user=" + testsupport::expected_login());
    EXPECT_EQ(json.type("/kinds/0/found"), "true");
    EXPECT_EQ(json.num("/kinds/0/status"), 0);
    EXPECT_EQ(json.str("/kinds/1/identifiers/0/text"), "host=" + testsupport::expected_hostname());
    EXPECT_EQ(json.type("/kinds/2/name"), "null");
    EXPECT_EQ(json.type("/kinds/2/found"), "false");
    EXPECT_EQ(json.str("/kinds/2/identifiers/0/text"), "invalid");
    EXPECT_EQ(json.num("/kinds/2/skipped"), 0);
}

// Every case expecting exit 2 also expects a message on standard error and empty standard output;
// the rest expect nothing on standard error. The separated --sysfs-root form leaves no kind, while
// the = form keeps user.
TEST(TavHostidsReport, ExitStatusesAndUsageErrors) {
    const struct {
        std::vector<std::string> args;
        int exit_code;
        const char *err;  // expected part of standard error, or "" for none
    } cases[] = {
        {{"--json", "42", "disksn"}, 1, ""},
        {{"--explain", "42", "user"}, 0, ""},
        {{"--json"}, 2, "at least one KIND"},
        {{"--json", "--explain", "user"}, 2, "exclude each other"},
        {{"--json", "--frob", "user"}, 2, "unknown option '--frob'"},
        {{"--explain", "bogus"}, 2, "unknown kind 'bogus'"},
        {{"--sysfs-root", "/nonexistent", "user"}, 2, "at least one KIND"},
        {{"--sysfs-root=/nonexistent", "--json", "user"}, 0, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const auto r = tool(c.args);
        EXPECT_EQ(r.exit_code, c.exit_code);
        if (c.err[0]) {
            EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
            EXPECT_EQ(r.out, "");
        } else {
            EXPECT_EQ(r.err, "");
        }
    }
}

TEST(TavHostidsReport, ExplainEndsWithWhatGetHostidWouldUse) {
    const auto r = tool({"--explain", "user", "42"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.out.find("user (kind 4). Source: the user database"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  Identifier 1: user=" + testsupport::expected_login() + ".\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Kind 42. Source: nothing"), std::string::npos) << r.out;
    const auto lines = testsupport::lines_of(r.out);
    // rfind with position 0 matches only at the start, so each line gets a prefix test for either
    // closing sentence.
    bool ending = false;
    for (const auto &line : lines) ending = ending || line.rfind("get_hostid would ", 0) == 0 ||
                                               line.rfind("No interface gave a hardware address, so get_hostid", 0) == 0;
    EXPECT_TRUE(ending) << r.out;
    // The explanation does not touch the plain listing.
    EXPECT_EQ(tool({"user"}).out, "user=" + testsupport::expected_login() + "\n");
}

// A user id (and group id) with no entry in the user database.
unsigned unused_uid() {
    // Returns 0 when every id from 54321 up to 63999 has an entry.
    for (unsigned id = 54321; id < 64000; ++id)
        if (!getpwuid(id)) return id;
    return 0;
}

TEST(TavHostidsReport, LoginNameWithQuotesBackslashAndInvalidUtf8) {
    // The user database cannot hold a newline; the library test above covers it.
    testsupport::NamespaceScope ns(testsupport::NamespaceScope::mount);
    if (!ns.ok()) GTEST_SKIP() << ns.why_not();
    const std::string id = std::to_string(unused_uid());
    const std::string login = "Ann\"O\\b\xff\xc3(z";
    // Appends an entry with the login, the unused id as user and group, an empty comment field,
    // home "/" and shell /bin/sh. bind_file returns an empty string on success.
    ASSERT_EQ(ns.bind_file("/etc/passwd", testsupport::read_file("/etc/passwd") + login + ":x:" + id + ":" + id +
                                              "::/:/bin/sh\n"),
              "");
    // A copy that the user may run, wherever the build tree is.
    char dir[] = "/tmp/hostid-test-XXXXXX";
    // The binary is copied into a 0755 temporary directory so the unprivileged id can reach and
    // run it wherever the build tree lies.
    ASSERT_NE(mkdtemp(dir), nullptr);
    chmod(dir, 0755);
    const std::string copy = std::string(dir) + "/tav_hostids";
    {
        std::ifstream in(testsupport::bin_path("tav_hostids"), std::ios::binary);
        std::ofstream out(copy, std::ios::binary);
        out << in.rdbuf();
    }
    chmod(copy.c_str(), 0755);
    // setpriv sets the real and effective user and group ids and clears the supplementary groups
    // before running the copy.
    auto as_user = [&](const std::string &mode) {
        return testsupport::run({"setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups", copy, mode, "user"},
                                {{}, {}, "", "/"});
    };
    const auto json_run = as_user("--json");
    const auto explain_run = as_user("--explain");
    // The copy and its directory are removed right after both runs, before any assertion can end
    // the test.
    unlink(copy.c_str());
    rmdir(dir);

    // Normalised as the library does: lower case, '"' as 'Q'; the rest stays.
    const std::string text = "user=annQo\\b\xff\xc3(z";
    ASSERT_EQ(json_run.exit_code, 0) << json_run.err;
    const ParsedJson json(json_run.out);
    ASSERT_TRUE(json.ok()) << json.error() << json_run.out;
    EXPECT_EQ(json.str("/kinds/0/identifiers/0/text"), text);
    // The sentences show odd bytes as escapes, never raw.
    EXPECT_NE(explain_run.out.find("Identifier 1: user=annQo\\\\b\\xff\\xc3(z.\n"), std::string::npos)
        << explain_run.out;
    EXPECT_EQ(explain_run.out.find('\xff'), std::string::npos);
}

}  // namespace
