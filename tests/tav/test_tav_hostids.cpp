// Host identifier kinds, gathering, text forms, public calls.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "expected_ids.h"
#include "netns.h"
#include "process.h"
#include "public_api_from_c.h"
#include "tav_internal.h"

namespace {

using testsupport::expected_hostname;
using testsupport::expected_login;

class TavHostids : public ::testing::Test {
protected:
    void SetUp() override {
        h = tav_init(".", ".", "");
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(tav_stat(h), 0);
    }
    void TearDown() override {
        // Turns off any allocation failure a test left set, so that tav_close is not affected by
        // it.
        _tav_malloc_fail_at(-1, 0);
        EXPECT_EQ(tav_close(h), 0);
    }
    // Text form of the first record of a gathering.
    std::string first_text(int kind) {
        hostid_entry *l = nullptr;
        EXPECT_EQ(_tav_gethostid(h, &l, kind), 0);
        std::string s = asc(l);
        _tav_freehostid(l);
        return s;
    }
    // Copies the strings from the null-terminated array of tav_all_hostids into a vector before
    // freeing the array. A null array gives an empty vector after the failed expectation.
    std::vector<std::string> all(int kind) {
        std::vector<std::string> out;
        char **a = tav_all_hostids(h, kind);
        EXPECT_NE(a, nullptr);
        for (char **p = a; p && *p; ++p) out.emplace_back(*p);
        tav_all_hostids_free(a);
        return out;
    }
    // Fills the buffer with '#' before the call, so that any byte written past
    // TAV_HOSTID_TEXT_SIZE shows up as changed. The returned string is checked to be empty, and
    // the text itself is read back from buf.
    static std::string asc(const hostid_entry *e) {
        char buf[TAV_HOSTID_TEXT_SIZE + 8];
        std::memset(buf, '#', sizeof buf);
        const char *r = _tav_asc_hostid(e, buf);
        EXPECT_NE(r, nullptr);
        if (r) {
            EXPECT_STREQ(r, "");
        }
        // The last TAV_HOSTID_TEXT_SIZE bytes are never a valid text end. Any '#' overwritten
        // there means the writer went past the block it was given.
        for (size_t i = TAV_HOSTID_TEXT_SIZE; i < sizeof buf; ++i) EXPECT_EQ(buf[i], '#') << "overflow";
        return buf;
    }
    TAV_HANDLE h = nullptr;
};

// Zero-fills the whole record, so next, first, isv_def, subtype and the value union all start out
// null or zero. Only the kind is set.
hostid_entry rec(int kind) {
    hostid_entry e;
    std::memset(&e, 0, sizeof e);
    e.kind = kind;
    return e;
}

hostid_entry text_rec(int kind, const char *text) {
    hostid_entry e = rec(kind);
    // The copy is bounded by TAV_TEXT_CHARS. Callers here pass at most 64 characters.
    _tav_strncpy(e.value.text, text, TAV_TEXT_CHARS);
    return e;
}

hostid_entry ip_rec(std::vector<int> parts, int kind = HOSTKIND_IP) {
    hostid_entry e = rec(kind);
    // The text form uses count to choose between the IPv4 form and no text at all: 4 and 6 parts
    // print, while 3 parts and IPv6 give "".
    e.value.addr.count = static_cast<int>(parts.size());
    for (size_t i = 0; i < parts.size(); ++i) e.value.addr.parts[i] = parts[i];
    return e;
}

// ---- text forms: a table of hand-built records ----

TEST_F(TavHostids, TextFormOfEveryKind) {
    isv_def_hostid_type board{};
    std::strcpy(board.keyword, "board");
    board.type = 42;

    struct row {
        const char *what;
        hostid_entry e;
        const char *want;
    };
    std::vector<row> rows;
    auto num = [](uint32_t n) {
        hostid_entry e = rec(HOSTKIND_HOSTID32);
        e.value.number = n;
        return e;
    };
    auto ether = [](std::vector<int> b) {
        hostid_entry e = rec(HOSTKIND_ETHER);
        // The hardware-address entries are ints. The rows below show that only their low 8 bits
        // are printed.
        for (int i = 0; i < 6; ++i) e.value.hwaddr[i] = b[static_cast<size_t>(i)];
        return e;
    };
    // 0x00ABCDEF prints as "abcdef": lowercase hex with no leading zeros and no "name=" prefix,
    // unlike the text kinds.
    rows.push_back({"hostid32 no leading zeros", num(0x00ABCDEF), "abcdef"});
    rows.push_back({"hostid32 zero", num(0), "0"});
    rows.push_back({"hostid32 all bits", num(0xFFFFFFFFu), "ffffffff"});
    rows.push_back({"ether", ether({0x00, 0x1A, 0x2B, 0x3D, 0x4E, 0x5F}), "001a2b3d4e5f"});
    // 0x1ff prints as "ff" and 0x100 as "00", so each byte of the text form keeps only the low 8
    // bits.
    rows.push_back({"ether low byte only", ether({0x1ff, 0, 0, 0, 0, 0x100}), "ff0000000000"});
    rows.push_back({"string", text_rec(HOSTKIND_STRING, ""), "string="});
    rows.push_back({"user", text_rec(HOSTKIND_USER, "john_doe"), "user=john_doe"});
    rows.push_back({"host", text_rec(HOSTKIND_HOST, "box.example"), "host=box.example"});
    rows.push_back({"sn", text_rec(HOSTKIND_SN, "S1"), "sn=S1"});
    rows.push_back({"disksn", text_rec(HOSTKIND_DISKSN, "D1"), "disksn=D1"});
    rows.push_back({"gc", text_rec(HOSTKIND_GC, "g-1"), "gc=g-1"});
    rows.push_back({"isv", text_rec(HOSTKIND_ISV, ""), "isv="});
    rows.push_back({"text kept unchanged", text_rec(HOSTKIND_USER, "A B"), "user=A B"});
    rows.push_back({"ip", ip_rec({10, 0, 0, 5}), "ip=10.0.0.5"});
    // A part of -1 prints as "*".
    rows.push_back({"ip wildcard", ip_rec({10, -1, 0, 5}), "ip=10.*.0.5"});
    rows.push_back({"ip six parts", ip_rec({1, 2, 3, 4, 5, 6}), "ip=1.2.3.4.5.6"});
    rows.push_back({"ip part of four digits", ip_rec({9999, 0, 0, 1}), "ip=9999.0.0.1"});
    // 12345 becomes "1234": each part is cut to four characters rather than rejected.
    rows.push_back({"ip part cut to four characters", ip_rec({12345, 0, 0, 1}), "ip=1234.0.0.1"});
    rows.push_back({"ip other count", ip_rec({1, 2, 3}), ""});
    rows.push_back({"ipv6 has no text form", ip_rec(std::vector<int>(16, 1), HOSTKIND_IPV6), ""});
    rows.push_back({"invalid", rec(HOSTKIND_INVALID), "invalid"});
    // A kind outside the built-in table with no isv_def attached has no label, so its text is
    // empty.
    rows.push_back({"unknown kind without definition", text_rec(42, "A1-77"), ""});
    hostid_entry v = text_rec(42, "A1-77");
    // With a definition attached, the definition's keyword becomes the label for a kind the table
    // does not name.
    v.isv_def = &board;
    rows.push_back({"vendor-defined", v, "board=A1-77"});
    hostid_entry d = text_rec(HOSTKIND_DISKSN, "A1-77");
    d.isv_def = &board;
    // DISKSN already has a label in the table, so it is used instead of the definition's keyword
    // "board".
    rows.push_back({"label of the table wins", d, "disksn=A1-77"});
    for (const auto &r : rows) EXPECT_EQ(asc(&r.e), r.want) << r.what;
}

TEST_F(TavHostids, LongestTextFitsIn77Bytes) {
    isv_def_hostid_type def{};
    std::strcpy(def.keyword, "elevenchars");
    const std::string v64(64, 'v');
    // The keyword "elevenchars" has 11 characters. 11 + 1 for '=' + 64 value characters gives 76,
    // which fills the 77-byte block with its terminator.
    hostid_entry e = text_rec(50, v64.c_str());
    e.isv_def = &def;
    const std::string s = asc(&e);
    EXPECT_EQ(s.size(), 76u);
    EXPECT_EQ(s, "elevenchars=" + v64);
    hostid_entry u = text_rec(HOSTKIND_USER, v64.c_str());
    EXPECT_EQ(asc(&u), "user=" + v64);
}

TEST_F(TavHostids, TextFormOfOneRecordOnlyAndOfNull) {
    hostid_entry a = text_rec(HOSTKIND_USER, "a"), b = text_rec(HOSTKIND_USER, "b");
    // Only the record passed is printed. The linked record b is not appended.
    a.next = &b;
    EXPECT_EQ(asc(&a), "user=a");
    EXPECT_EQ(asc(nullptr), "");
}

// ---- gathering ----

TEST_F(TavHostids, GethostidRefusals) {
    // A null out-pointer is refused without setting an error status on the handle.
    EXPECT_EQ(_tav_gethostid(h, nullptr, HOSTKIND_USER), -1);
    EXPECT_EQ(tav_stat(h), 0);
    // l is set to a non-null value, its own address, so the test can see that a refused call
    // resets it to nullptr.
    hostid_entry *l = reinterpret_cast<hostid_entry *>(&l);
    EXPECT_EQ(_tav_gethostid(nullptr, &l, HOSTKIND_USER), -1);
    EXPECT_EQ(l, nullptr);

    l = reinterpret_cast<hostid_entry *>(&l);
    // As used in these tests, the first argument is the index of the first allocation to fail and
    // the second is how many fail, with -1 meaning all that follow. Here only the record
    // allocation fails.
    _tav_malloc_fail_at(0, 1);
    EXPECT_EQ(_tav_gethostid(h, &l, HOSTKIND_USER), -1);
    EXPECT_EQ(l, nullptr);
    // A failed record allocation leaves status -115 on the handle and ENOMEM in syserr.
    EXPECT_EQ(tav_stat(h), -115);
    EXPECT_EQ(h->syserr, ENOMEM);
}

TEST_F(TavHostids, SimpleKinds) {
    EXPECT_EQ(first_text(HOSTKIND_STRING), "string=");
    EXPECT_EQ(first_text(HOSTKIND_SN), "sn=");
    EXPECT_EQ(first_text(HOSTKIND_ISV), "isv=");
    EXPECT_EQ(first_text(HOSTKIND_USER), "user=" + expected_login());
    EXPECT_EQ(first_text(HOSTKIND_HOST), "host=" + expected_hostname());
    char want[16];
    // gethostid returns a long. Casting to uint32_t first keeps only 32 bits, so a negative value
    // still prints as at most eight hex digits, as the HOSTID32 text form does.
    std::snprintf(want, sizeof want, "%x", static_cast<unsigned>(static_cast<uint32_t>(gethostid())));
    EXPECT_EQ(first_text(HOSTKIND_HOSTID32), want);
    EXPECT_EQ(tav_stat(h), 0);
}

TEST_F(TavHostids, RecordsOfTheLibrarysOwnKinds) {
    for (int kind : {HOSTKIND_HOSTID32, HOSTKIND_STRING, HOSTKIND_USER, HOSTKIND_HOST, HOSTKIND_SN, HOSTKIND_ISV}) {
        hostid_entry *l = nullptr;
        ASSERT_EQ(_tav_gethostid(h, &l, kind), 0);
        ASSERT_NE(l, nullptr);
        EXPECT_EQ(l->kind, kind);
        // For the library's own kinds, only kind and the value are filled. The list has one
        // record, and first, subtype and isv_def stay zero.
        EXPECT_EQ(l->first, nullptr);
        EXPECT_EQ(l->next, nullptr);
        EXPECT_EQ(l->subtype, 0);
        EXPECT_EQ(l->isv_def, nullptr);
        _tav_freehostid(l);
    }
    // Freeing a null list is accepted.
    _tav_freehostid(nullptr);
}

TEST_F(TavHostids, UserAndHostComeFromTheContext) {
    // Values written straight into the handle's context fields are what the gatherer reports,
    // rather than a fresh lookup.
    std::strcpy(h->username, "john_doe");
    std::strcpy(h->hostname, "ctxhost");
    std::strcpy(h->isv_data, "vendor-data");
    EXPECT_EQ(first_text(HOSTKIND_USER), "user=john_doe");
    EXPECT_EQ(first_text(HOSTKIND_HOST), "host=ctxhost");
    EXPECT_EQ(first_text(HOSTKIND_ISV), "isv=vendor-data");
    // Empty in the context: looked up afresh.
    h->username[0] = '\0';
    h->hostname[0] = '\0';
    EXPECT_EQ(first_text(HOSTKIND_USER), "user=" + expected_login());
    EXPECT_EQ(first_text(HOSTKIND_HOST), "host=" + expected_hostname());
}

// The kernel allows host names of up to 64 characters; each is kept whole,
// in the context and in kind 5, through the library and its front end.
TEST(TavHostName, NamesOfUpTo64CharactersAreKeptWhole) {
    // A private UTS namespace lets the test set host names without touching the machine's own.
    // Where it cannot be created, the test is skipped.
    testsupport::NamespaceScope ns(testsupport::NamespaceScope::uts);
    if (!ns.ok()) GTEST_SKIP() << ns.why_not();
    const std::string names[] = {"h", std::string(63, 'a'), std::string(64, 'b'),
                                 "node-" + std::string(50, 'c') + ".example"};
    for (const std::string &name : names) {
        SCOPED_TRACE(name.size());
        ASSERT_EQ(ns.set_host_name(name), "");
        TAV_HANDLE h = tav_init(".", ".", "");
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(std::string(h->hostname), name);
        // The last byte of the context's buffer stays a terminator, so a 64-character name is kept
        // whole, not cut.
        EXPECT_EQ(h->hostname[TAV_HOSTNAME_SIZE - 1], '\0');
        char buffer[TAV_HOSTID_TEXT_SIZE];
        ASSERT_NE(tav_hostid(h, HOSTKIND_HOST, buffer), nullptr);
        EXPECT_EQ(std::string(buffer), "host=" + name);
        h->hostname[0] = '\0'; // looked up afresh by the gatherer
        ASSERT_NE(tav_hostid(h, HOSTKIND_HOST, buffer), nullptr);
        EXPECT_EQ(std::string(buffer), "host=" + name);
        EXPECT_EQ(tav_stat(h), 0);
        EXPECT_EQ(tav_close(h), 0);

        // The front end runs as a child process and sees the host name set in this namespace.
        const testsupport::RunResult r = testsupport::run({testsupport::bin_path("tav_hostids"), "host"});
        EXPECT_EQ(r.out, "host=" + name + "\n") << r.err;
        EXPECT_EQ(r.exit_code, 0);
    }
}

TEST_F(TavHostids, KindsWithNothingFoundAreInvalid) {
    // Unknown, unset, zero, negative and out-of-range kinds all succeed with one INVALID record
    // rather than an error return.
    for (int kind : {42, int{HOSTKIND_DISKSN}, int{HOSTKIND_INVALID}, 0, -7, 1000}) {
        hostid_entry *l = nullptr;
        ASSERT_EQ(_tav_gethostid(h, &l, kind), 0);
        ASSERT_NE(l, nullptr);
        // The record's kind is replaced by INVALID, whatever kind was asked for.
        EXPECT_EQ(l->kind, HOSTKIND_INVALID) << kind;
        EXPECT_EQ(l->next, nullptr);
        EXPECT_EQ(asc(l), "invalid");
        _tav_freehostid(l);
    }
}

TEST_F(TavHostids, NetworkKindsGiveAListOfTheirKindOrInvalid) {
    // ETHER, IP, IPV6 are gathered by the network part; whatever they find,
    // the list is never empty and holds their kind or one INVALID. (GC is left
    // to the cloud part's tests, which never reach a real metadata service.)
    for (int kind : {HOSTKIND_ETHER, HOSTKIND_IP, HOSTKIND_IPV6}) {
        hostid_entry *l = nullptr;
        ASSERT_EQ(_tav_gethostid(h, &l, kind), 0);
        ASSERT_NE(l, nullptr);
        if (l->kind == HOSTKIND_INVALID) {
            EXPECT_EQ(l->next, nullptr) << kind;
        } else {
            for (hostid_entry *e = l; e; e = e->next) EXPECT_EQ(e->kind, kind);
        }
        _tav_freehostid(l);
    }
}

// ---- vendor-defined kinds ----

struct script {
    // Consumed from pos onward. Once they are used up, give returns 1 to the library.
    std::vector<std::string> values;  // returned in order, then "no more"
    size_t pos = 0;
    int next_calls = 0;
    // The work and value pointers passed on each callback call, in call order. They are compared
    // to show that one area serves all calls.
    std::vector<void *> works;
    std::vector<char *> buffers;
    bool work_zero_at_first = false;
    std::string value_seen_by_next;  // buffer contents when next_value is first called
    bool fail_allocations_after_first = false;
};
// The callbacks receive only a value buffer and a work area, with no context pointer, so the
// script they follow is reached through this global. The vendor fixture sets and clears it.
script *cur = nullptr;

// Logs the pointers it receives, then copies the next value with its terminator, but never more
// than TAV_ISV_VALUE_SIZE bytes. A value of that size or longer therefore arrives unterminated.
int give(char *value, void *work) {
    cur->works.push_back(work);
    cur->buffers.push_back(value);
    if (cur->pos >= cur->values.size()) return 1;
    const std::string &v = cur->values[cur->pos++];
    std::memcpy(value, v.c_str(), std::min(v.size() + 1, size_t{TAV_ISV_VALUE_SIZE}));
    return 0;
}

int first_value(char *value, void *work) {
    const unsigned char *w = static_cast<const unsigned char *>(work);
    // Checks that the work area and the value buffer are all zero before the first call.
    cur->work_zero_at_first = true;
    for (int i = 0; i < TAV_ISV_WORK_SIZE; ++i) cur->work_zero_at_first &= w[i] == 0;
    for (int i = 0; i < TAV_ISV_VALUE_SIZE; ++i) cur->work_zero_at_first &= value[i] == 0;
    int r = give(value, work);
    // The six bytes include the terminator, so next_value can compare the work area as a string.
    std::memcpy(work, "state", 6);  // the work area is kept between calls
    // Every allocation after this point fails. This lets the tests see what the gatherer does when
    // the records for later values cannot be allocated.
    if (cur->fail_allocations_after_first) _tav_malloc_fail_at(0, -1);
    return r;
}

int next_value(char *value, void *work) {
    // Captures the buffer before give overwrites it, showing whether the previous value was
    // cleared between calls.
    if (cur->next_calls++ == 0) cur->value_seen_by_next = value;
    EXPECT_STREQ(static_cast<const char *>(work), "state");
    return give(value, work);
}

class TavVendorKinds : public TavHostids {
protected:
    void SetUp() override {
        TavHostids::SetUp();
        // Points the callbacks at this fixture's script before any definition is added.
        cur = &s;
    }
    void TearDown() override {
        // Cleared before the handle is closed, so no callback can use a script that is being
        // destroyed.
        cur = nullptr;
        TavHostids::TearDown();
    }
    script s;
};

TEST_F(TavVendorKinds, KeywordAndDisksnLabel) {
    s.values = {"A1-77"};
    // The arguments are keyword, kind, subtype, first callback and next callback. With no next
    // callback, only the first value is gathered.
    ASSERT_EQ(tav_add_isv_def_hostid_type(h, "board", 42, 3, first_value, nullptr), 0);
    EXPECT_EQ(all(42), std::vector<std::string>{"board=A1-77"});
    // Rewinds the script, so that first_value gives "A1-77" again for the DISKSN definition.
    s.pos = 0;
    ASSERT_EQ(tav_add_isv_def_hostid_type(h, "board", HOSTKIND_DISKSN, 3, first_value, nullptr), 0);
    EXPECT_EQ(all(HOSTKIND_DISKSN), std::vector<std::string>{"disksn=A1-77"});
    EXPECT_EQ(s.next_calls, 0);
    EXPECT_EQ(tav_stat(h), 0);
}

TEST_F(TavVendorKinds, RecordsCarryTypeSubtypeAndDefinition) {
    s.values = {"one", "two"};
    ASSERT_EQ(tav_add_isv_def_hostid_type(h, "kw", 77, 5, first_value, next_value), 0);
    hostid_entry *l = nullptr;
    ASSERT_EQ(_tav_gethostid(h, &l, 77), 0);
    ASSERT_NE(l, nullptr);
    ASSERT_NE(l->next, nullptr);
    for (hostid_entry *e = l; e; e = e->next) {
        EXPECT_EQ(e->kind, 77);
        EXPECT_EQ(e->subtype, 5);
        // Only one definition was added, so it is the head of the handle's definition list.
        EXPECT_EQ(e->isv_def, h->isv_def_hostid_types);
        EXPECT_EQ(e->first, nullptr);
    }
    EXPECT_STREQ(l->value.text, "one");
    EXPECT_STREQ(l->next->value.text, "two");
    EXPECT_EQ(l->next->next, nullptr);
    _tav_freehostid(l);
    // One zero-filled work area and value buffer for all calls, not cleared.
    EXPECT_TRUE(s.work_zero_at_first);
    // There are three calls: first_value gives "one", next_value gives "two", and next_value then
    // returns 1 to end the list.
    ASSERT_EQ(s.works.size(), 3u);
    EXPECT_EQ(s.works[0], s.works[1]);
    EXPECT_EQ(s.works[1], s.works[2]);
    // buffers[0] and buffers[2] are the same pointer: the buffer is reused across calls.
    EXPECT_EQ(s.buffers[0], s.buffers[2]);
    EXPECT_EQ(s.value_seen_by_next, "one");
}

TEST_F(TavVendorKinds, FirstValueTooLongGivesInvalidAndStops) {
    // 65 characters is one over the longest accepted value. Because the first value is bad, the
    // list is just INVALID and next_value is never called.
    s.values = {std::string(65, 'x'), "ok"};
    ASSERT_EQ(tav_add_isv_def_hostid_type(h, "kw", 42, 0, first_value, next_value), 0);
    EXPECT_EQ(all(42), std::vector<std::string>{"invalid"});
    EXPECT_EQ(s.next_calls, 0);
}

TEST_F(TavVendorKinds, FirstValueOf64CharactersIsAccepted) {
    const std::string v(64, 'x');
    s.values = {v};
    ASSERT_EQ(tav_add_isv_def_hostid_type(h, "kw", 42, 0, first_value, nullptr), 0);
    EXPECT_EQ(all(42), std::vector<std::string>{"kw=" + v});
}

TEST_F(TavVendorKinds, FirstValueWithUnprintableCharacterGivesInvalid) {
    // Space, tab, DEL, bytes above 126 and newline each fall outside the accepted range of 33 to
    // 126.
    for (const char *bad : {"a b", "a\tb", "a\x7f", "\xc3\xa9t\xc3\xa9", "a\nb"}) {
        script fresh;
        fresh.values = {bad, "ok"};
        // A new script and handle for each value keeps next_calls and the definition list from
        // carrying over between values.
        cur = &fresh;
        TAV_HANDLE k = tav_init(".", ".", "");
        ASSERT_EQ(tav_add_isv_def_hostid_type(k, "kw", 42, 0, first_value, next_value), 0);
        char buf[TAV_HOSTID_TEXT_SIZE];
        const char *r = tav_hostid(k, 42, buf);
        ASSERT_NE(r, nullptr);
        EXPECT_STREQ(r, "invalid");
        EXPECT_STREQ(buf, "invalid");
        EXPECT_EQ(fresh.next_calls, 0);
        EXPECT_EQ(tav_close(k), 0);
    }
    // Points cur back at the fixture's script before TearDown clears it.
    cur = &s;
}

TEST_F(TavVendorKinds, FirstValueNonzeroGivesInvalid) {
    // With no values, first_value returns 1 at once. Any nonzero return from it makes the list
    // INVALID.
    s.values = {};
    ASSERT_EQ(tav_add_isv_def_hostid_type(h, "kw", 42, 0, first_value, next_value), 0);
    EXPECT_EQ(all(42), std::vector<std::string>{"invalid"});
    EXPECT_EQ(s.next_calls, 0);
}

TEST_F(TavVendorKinds, MiddleValueWithSpaceIsSkipped) {
    s.values = {"first", "mid dle", "third"};
    ASSERT_EQ(tav_add_isv_def_hostid_type(h, "kw", 42, 0, first_value, next_value), 0);
    EXPECT_EQ(all(42), (std::vector<std::string>{"kw=first", "kw=third"}));
    // The three calls give "mid dle" (skipped), "third", and then the end.
    EXPECT_EQ(s.next_calls, 3);  // called until it returns nonzero
    EXPECT_EQ(tav_stat(h), 0);
}

TEST_F(TavVendorKinds, LaterValueTooLongIsSkipped) {
    s.values = {"a", std::string(65, 'b'), std::string(64, 'c')};
    ASSERT_EQ(tav_add_isv_def_hostid_type(h, "kw", 42, 0, first_value, next_value), 0);
    EXPECT_EQ(all(42), (std::vector<std::string>{"kw=a", "kw=" + std::string(64, 'c')}));
}

// Definitions are searched in the order they were added. The first for kind 42 is used, and "beta"
// is never reached.
TEST_F(TavVendorKinds, FirstMatchingDefinitionServes) {
    s.values = {"x"};
    ASSERT_EQ(tav_add_isv_def_hostid_type(h, "other", 41, 0, first_value, nullptr), 0);
    ASSERT_EQ(tav_add_isv_def_hostid_type(h, "alpha", 42, 0, first_value, nullptr), 0);
    ASSERT_EQ(tav_add_isv_def_hostid_type(h, "beta", 42, 0, first_value, nullptr), 0);
    EXPECT_EQ(all(42), std::vector<std::string>{"alpha=x"});
}

TEST_F(TavVendorKinds, FurtherRecordNotAllocatableSetsInternalError) {
    s.values = {"a", "b", "c"};
    s.fail_allocations_after_first = true;
    ASSERT_EQ(tav_add_isv_def_hostid_type(h, "kw", 42, 0, first_value, next_value), 0);
    hostid_entry *l = nullptr;
    ASSERT_EQ(_tav_gethostid(h, &l, 42), 0);
    // Turns failures off right after gathering, so the checks and the free below allocate
    // normally.
    _tav_malloc_fail_at(-1, 0);
    ASSERT_NE(l, nullptr);
    EXPECT_STREQ(l->value.text, "a");
    EXPECT_EQ(l->next, nullptr);
    // This failure leaves status -110 with syserr 0, unlike the -115 and ENOMEM of a failed first
    // record.
    EXPECT_EQ(tav_stat(h), -110);
    EXPECT_EQ(h->syserr, 0);
    EXPECT_EQ(s.next_calls, 1);  // gathering ended at the failure
    _tav_freehostid(l);
}

TEST_F(TavVendorKinds, RecordIsAllocatedBeforeTheValueIsTested) {
    // Out of memory at the record for the second value ends the gathering
    // there, although that value would have been skipped.
    s.values = {"a", "b c", "d"};
    s.fail_allocations_after_first = true;
    ASSERT_EQ(tav_add_isv_def_hostid_type(h, "kw", 42, 0, first_value, next_value), 0);
    hostid_entry *l = nullptr;
    ASSERT_EQ(_tav_gethostid(h, &l, 42), 0);
    _tav_malloc_fail_at(-1, 0);
    ASSERT_NE(l, nullptr);
    EXPECT_STREQ(l->value.text, "a");
    EXPECT_EQ(l->next, nullptr);
    EXPECT_EQ(tav_stat(h), -110);
    EXPECT_EQ(h->syserr, 0);
    EXPECT_EQ(s.next_calls, 1);
    _tav_freehostid(l);
}

TEST_F(TavVendorKinds, EveryCharacterFrom33To126IsAccepted) {
    std::string low, high;
    // 33 to 96 is exactly 64 characters, the longest value accepted. The rest, 97 to 126, makes a
    // second value of 30.
    for (int c = 33; c <= 96; ++c) low += static_cast<char>(c);  // 64 characters
    for (int c = 97; c <= 126; ++c) high += static_cast<char>(c);
    s.values = {low, high};
    ASSERT_EQ(tav_add_isv_def_hostid_type(h, "kw", 42, 0, first_value, next_value), 0);
    EXPECT_EQ(all(42), (std::vector<std::string>{"kw=" + low, "kw=" + high}));
}

TEST_F(TavVendorKinds, ValueWithoutTerminatorCountsAsTooLong) {
    // give() copies at most the 129 bytes of the buffer: no terminator.
    const std::string unterminated(200, 'u');
    s.values = {unterminated};
    ASSERT_EQ(tav_add_isv_def_hostid_type(h, "first", 42, 0, first_value, next_value), 0);
    EXPECT_EQ(all(42), std::vector<std::string>{"invalid"});
    EXPECT_EQ(s.next_calls, 0);

    // Resets the script. The kind-42 definition stays on the handle, but kind 43 picks the new
    // one.
    s = script{};
    s.values = {"a", unterminated, "c"};
    ASSERT_EQ(tav_add_isv_def_hostid_type(h, "later", 43, 0, first_value, next_value), 0);
    EXPECT_EQ(all(43), (std::vector<std::string>{"later=a", "later=c"}));
}

// ---- tav_hostid ----

TEST_F(TavHostids, HostidOfUser) {
    char buf[TAV_HOSTID_TEXT_SIZE];
    const char *r = tav_hostid(h, HOSTKIND_USER, buf);
    ASSERT_NE(r, nullptr);
    // The return value is checked to be empty, while the text is written into buf.
    EXPECT_STREQ(r, "");
    EXPECT_EQ(std::string(buf), "user=" + expected_login());
}

TEST_F(TavHostids, HostidWithNothingFound) {
    char buf[TAV_HOSTID_TEXT_SIZE];
    const char *r = tav_hostid(h, 42, buf);
    ASSERT_NE(r, nullptr);
    // For nothing found, both the return value and buf hold "invalid".
    EXPECT_STREQ(r, "invalid");
    EXPECT_STREQ(buf, "invalid");
}

TEST_F(TavHostids, HostidOfIpv6IsNeverNull) {
    char buf[TAV_HOSTID_TEXT_SIZE];
    const char *r = tav_hostid(h, HOSTKIND_IPV6, buf);
    ASSERT_NE(r, nullptr);
    // Found addresses have no text form; none found gives "invalid".
    EXPECT_TRUE(std::string(buf).empty() || std::string(buf) == "invalid") << buf;
}

TEST_F(TavHostids, HostidWhenGatheringFails) {
    char buf[TAV_HOSTID_TEXT_SIZE];
    std::strcpy(buf, "garbage");
    _tav_malloc_fail_at(0, 1);
    // When gathering fails, the call returns null and leaves buf empty rather than holding stale
    // text.
    EXPECT_EQ(tav_hostid(h, HOSTKIND_USER, buf), nullptr);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(tav_stat(h), -115);
    std::strcpy(buf, "garbage");
    // A null handle is handled the same way: null is returned and buf is emptied.
    EXPECT_EQ(tav_hostid(nullptr, HOSTKIND_USER, buf), nullptr);
    EXPECT_STREQ(buf, "");
}

// ---- tav_all_hostids ----

TEST_F(TavHostids, AllHostidsOfUserAndInvalid) {
    EXPECT_EQ(all(HOSTKIND_USER), std::vector<std::string>{"user=" + expected_login()});
    EXPECT_EQ(all(42), std::vector<std::string>{"invalid"});
    EXPECT_EQ(all(HOSTKIND_STRING), std::vector<std::string>{"string="});
    // Freeing a null array is accepted.
    tav_all_hostids_free(nullptr);
    EXPECT_EQ(tav_all_hostids(nullptr, HOSTKIND_USER), nullptr);
}

TEST_F(TavHostids, AllHostidsArrayNotAllocatable) {
    // Only the array allocation fails. The record gathered before it must be freed by the call.
    _tav_malloc_fail_at(1, 1);  // 0: the record, 1: the array
    EXPECT_EQ(tav_all_hostids(h, HOSTKIND_USER), nullptr);
    EXPECT_EQ(tav_stat(h), -115);  // and the list was released (LeakSanitizer)
}

TEST_F(TavVendorKinds, AllHostidsTextNotAllocatable) {
    s.values = {"a", "b", "c"};
    ASSERT_EQ(tav_add_isv_def_hostid_type(h, "kw", 42, 0, first_value, next_value), 0);
    // Allocations: 0-2 the three records, 3 the array, 4 the first text.
    _tav_malloc_fail_at(5, -1);
    char **a = tav_all_hostids(h, 42);
    _tav_malloc_fail_at(-1, 0);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(a[0], nullptr);
    EXPECT_STREQ(a[0], "kw=a");
    EXPECT_EQ(a[1], nullptr);
    // The status is set even though a partial array is returned.
    EXPECT_EQ(tav_stat(h), -115);
    tav_all_hostids_free(a);
}

TEST_F(TavHostids, AllHostidsTextsAre77ByteBlocks) {
    char **a = tav_all_hostids(h, HOSTKIND_USER);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(a[0], nullptr);
    // Writes every byte of the block, so a text block shorter than TAV_HOSTID_TEXT_SIZE would be
    // reported by AddressSanitizer.
    for (int i = 0; i < TAV_HOSTID_TEXT_SIZE; ++i) a[0][i] = 'z';  // ASan: whole block is ours
    tav_all_hostids_free(a);
}

// ---- the public interface from C ----

TEST(TavPublicInterface, UsableFromC) {
    char out[512];
    // The helper drives the public interface from C code and writes one line per step into out,
    // which is compared as a whole.
    ASSERT_EQ(c_vendor_round_trip(out, sizeof out), 0);
    EXPECT_STREQ(out, "board=A1-77\nboard=A1-77\nboard=B2-88\nstat -101\nclose 0 -1\n");
}

}  // namespace
