// The library context, allocation, strings, user name, lists.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "tav_internal.h"

namespace {

// The expected normalised login name, written independently of the library.
std::string expected_user(const char *raw, size_t max_chars = 31) {
    std::string s = raw ? raw : "???";
    if (s.size() > max_chars) s.resize(max_chars);
    for (char &c : s) {
        // Only ASCII letters are lowered, so a byte such as 0xC4 passes through unchanged.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        // Whitespace becomes '_' and the four markup characters become single capitals. Lowering
        // has already run, so these capitals are the only upper-case letters in the result, e.g.
        // "a<b" gives "aLb".
        if (c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r') c = '_';
        else if (c == '&') c = 'A';
        else if (c == '"') c = 'Q';
        else if (c == '>') c = 'G';
        else if (c == '<') c = 'L';
    }
    return s;
}

std::string current_login() {
    const passwd *pw = getpwuid(getuid());
    return expected_user(pw ? pw->pw_name : nullptr);
}

class TavContext : public ::testing::Test {
protected:
    // Puts the allocation seam back after every test, so a test stopped early by a failed
    // assertion leaves no injected failure for the next one.
    void TearDown() override { _tav_malloc_fail_at(-1, 0); }
};

// The buffer is filled with 'x' first, so the check on buf[size - 1] proves the function wrote the
// terminator itself. size must lie between 1 and 128.
std::string normalise(const char *raw, int size) {
    char buf[128];
    std::memset(buf, 'x', sizeof buf);
    _tav_username_from(buf, size, raw);
    EXPECT_EQ(buf[size - 1], '\0');
    return buf;
}

// The error codes are pinned to their numbers because later tests compare against bare values such
// as -123 and -115.
TEST_F(TavContext, LayoutMatchesThePart) {
    EXPECT_EQ(sizeof(tav_handle), 3104u);
    EXPECT_EQ(offsetof(tav_handle, magic), 0u);
    EXPECT_LT(offsetof(tav_handle, magic), offsetof(tav_handle, username));
    EXPECT_LT(offsetof(tav_handle, username), offsetof(tav_handle, hostname));
    EXPECT_LT(offsetof(tav_handle, hostname), offsetof(tav_handle, isv_data));
    EXPECT_LT(offsetof(tav_handle, isv_data), offsetof(tav_handle, stat));
    EXPECT_LT(offsetof(tav_handle, stat), offsetof(tav_handle, syserr));
    EXPECT_LT(offsetof(tav_handle, syserr), offsetof(tav_handle, isv_def_hostid_types));
    EXPECT_EQ(offsetof(hostid_entry, first), 0u);
    EXPECT_EQ(offsetof(hostid_entry, next), sizeof(void *));
    EXPECT_EQ(sizeof(((hostid_entry *)nullptr)->value.text), 65u);
    EXPECT_EQ(TAV_ERR_NO_HANDLE, -101);
    EXPECT_EQ(TAV_ERR_NETWORK, -103);
    EXPECT_EQ(TAV_ERR_WRITE, -104);
    EXPECT_EQ(TAV_ERR_READ, -105);
    EXPECT_EQ(TAV_ERR_INTERNAL, -110);
    EXPECT_EQ(TAV_ERR_NO_ETHER, -114);
    EXPECT_EQ(TAV_ERR_MALLOC, -115);
    EXPECT_EQ(TAV_ERR_SOCKET, -117);
    EXPECT_EQ(TAV_ERR_BAD_PARAM, -123);
    EXPECT_EQ(TAV_ERR_CONNECT_URL, -132);
}

// A null handle gives -1 from tav_close but -101 from tav_stat.
TEST_F(TavContext, NullHandle) {
    EXPECT_EQ(tav_stat(nullptr), -101);
    EXPECT_EQ(tav_close(nullptr), -1);
}

// magic 12 marks a fully set-up context; a refused one keeps 0, as expect_refused shows.
TEST_F(TavContext, InitCapturesUserAndHost) {
    TAV_HANDLE h = tav_init(".", ".", "");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(tav_stat(h), 0);
    EXPECT_EQ(h->syserr, 0);
    EXPECT_EQ(h->magic, 12);
    EXPECT_EQ(std::string(h->username), current_login());
    char host[65] = {0};
    // Asking for at most 64 bytes leaves host[64] as the zero terminator, matching the 65-byte
    // hostname field whose last byte must be '\0'.
    ASSERT_EQ(gethostname(host, 64), 0);
    EXPECT_EQ(std::string(h->hostname), std::string(host));
    EXPECT_EQ(h->hostname[64], '\0');
    EXPECT_EQ(h->isv_data[0], '\0');
    EXPECT_EQ(h->isv_def_hostid_types, nullptr);
    ASSERT_NE(h->path1, nullptr);
    ASSERT_NE(h->path2, nullptr);
    ASSERT_NE(h->extra, nullptr);
    EXPECT_STREQ(h->path1, ".");
    EXPECT_STREQ(h->path2, ".");
    EXPECT_STREQ(h->extra, "");
    EXPECT_EQ(tav_close(h), 0);
}

// Null arguments are kept as null pointers, not turned into empty copies.
TEST_F(TavContext, InitAcceptsNullStrings) {
    TAV_HANDLE h = tav_init(nullptr, nullptr, nullptr);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(tav_stat(h), 0);
    EXPECT_EQ(h->path1, nullptr);
    EXPECT_EQ(h->extra, nullptr);
    EXPECT_EQ(tav_close(h), 0);
}

// 1024 characters is the longest path accepted; 1025 is refused in the next test, while extra
// takes 5000.
TEST_F(TavContext, PathOf1024CharactersIsAccepted) {
    const std::string p(1024, 'p');
    const std::string long_extra(5000, 'e');  // extra has no limit
    TAV_HANDLE h = tav_init(p.c_str(), p.c_str(), long_extra.c_str());
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(tav_stat(h), 0);
    EXPECT_EQ(h->magic, 12);
    EXPECT_EQ(std::string(h->path1), p);
    EXPECT_EQ(std::string(h->path2), p);
    EXPECT_EQ(std::string(h->extra), long_extra);
    EXPECT_EQ(tav_close(h), 0);
}

// A refused context is still returned, holding only status -123 and syserr -32. tav_close then
// returns -1 and frees nothing, so the helper frees the block itself.
void expect_refused(const char *p1, const char *p2) {
    TAV_HANDLE h = tav_init(p1, p2, "x");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(tav_stat(h), -123);
    EXPECT_EQ(h->syserr, -32);
    EXPECT_EQ(h->magic, 0);
    EXPECT_EQ(h->username[0], '\0');  // nothing else is set up
    EXPECT_EQ(h->hostname[0], '\0');
    EXPECT_EQ(h->path1, nullptr);
    EXPECT_EQ(h->path2, nullptr);
    EXPECT_EQ(h->extra, nullptr);
    EXPECT_EQ(tav_close(h), -1);
    // Reading the status after tav_close is valid only because close released nothing here.
    EXPECT_EQ(tav_stat(h), -123);  // tav_close released nothing
    _tav_free(h);  // the only block a refused context holds
}

TEST_F(TavContext, PathOf1025CharactersIsRefused) {
    const std::string p(1025, 'p');
    expect_refused(p.c_str(), ".");
    expect_refused(".", p.c_str());
    expect_refused(p.c_str(), p.c_str());
}

TEST_F(TavContext, InitReturnsNullWhenTheContextCannotBeAllocated) {
    // The first argument counts allocations allowed to succeed before failures begin; the (3, 1)
    // call below lets the three copies through. With none allowed, tav_init returns null.
    _tav_malloc_fail_at(0, -1);
    EXPECT_EQ(tav_init(".", ".", ""), nullptr);
    _tav_malloc_fail_at(-1, 0);

    // Only the context allocation fails (after the three copies): still null,
    // and the copies are not leaked (checked by LeakSanitizer).
    _tav_malloc_fail_at(3, 1);
    EXPECT_EQ(tav_init(".", ".", ""), nullptr);
}

// The copies are made before the context exists, so a failed copy has nowhere to record -115. The
// field is just left null, and status and syserr stay 0.
TEST_F(TavContext, CopyThatCannotBeAllocatedIsDroppedSilently) {
    _tav_malloc_fail_at(0, 1);  // the copy of path1
    TAV_HANDLE h = tav_init("a", "b", "c");
    _tav_malloc_fail_at(-1, 0);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(tav_stat(h), 0);
    EXPECT_EQ(h->syserr, 0);
    EXPECT_EQ(h->magic, 12);
    EXPECT_EQ(h->path1, nullptr);
    EXPECT_STREQ(h->path2, "b");
    EXPECT_STREQ(h->extra, "c");
    EXPECT_EQ(tav_close(h), 0);
}

// Checks zero fill on a fresh 4096-byte block first, then on reused blocks.
TEST_F(TavContext, MallocZeroFillsAndRecordsFailure) {
    TAV_HANDLE h = tav_init(".", ".", "");
    ASSERT_NE(h, nullptr);
    unsigned char *b = static_cast<unsigned char *>(_tav_malloc(h, 4096));
    ASSERT_NE(b, nullptr);
    for (int i = 0; i < 4096; ++i) ASSERT_EQ(b[i], 0) << i;
    _tav_free(b);
    _tav_free(nullptr);
    EXPECT_EQ(tav_stat(h), 0);

    // Fresh memory from the system is zero anyway: dirty blocks of several
    // sizes and take the same sizes again, so reused blocks are checked too.
    for (int size : {24, 200, 1000}) {
        unsigned char *dirty = static_cast<unsigned char *>(_tav_malloc(h, size));
        ASSERT_NE(dirty, nullptr);
        std::memset(dirty, 0xa5, static_cast<size_t>(size));
        _tav_free(dirty);
        unsigned char *again = static_cast<unsigned char *>(_tav_malloc(h, size));
        ASSERT_NE(again, nullptr);
        for (int i = 0; i < size; ++i) ASSERT_EQ(again[i], 0) << size << " " << i;
        _tav_free(again);
    }

    // A failure with a context records status -115 and syserr ENOMEM.
    _tav_malloc_fail_at(0, 1);
    EXPECT_EQ(_tav_malloc(h, 16), nullptr);
    EXPECT_EQ(tav_stat(h), -115);
    EXPECT_EQ(h->syserr, ENOMEM);

    // The status is sticky: a later success does not reset it.
    void *ok = _tav_malloc(h, 16);
    EXPECT_NE(ok, nullptr);
    _tav_free(ok);
    EXPECT_EQ(tav_stat(h), -115);

    // Without a context a failure is only the null result.
    _tav_malloc_fail_at(0, 1);
    EXPECT_EQ(_tav_malloc(nullptr, 16), nullptr);
    EXPECT_EQ(tav_close(h), 0);
}

// A negative size is refused with the same status -115 as an allocation failure, but syserr EINVAL
// tells the two apart.
TEST_F(TavContext, MallocRefusesANegativeSize) {
    TAV_HANDLE h = tav_init(".", ".", "");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(_tav_malloc(h, -1), nullptr);
    EXPECT_EQ(tav_stat(h), -115);
    EXPECT_EQ(h->syserr, EINVAL);
    // A size of 0 is a real block, distinct from the failure result.
    void *empty = _tav_malloc(h, 0);
    EXPECT_NE(empty, nullptr);
    _tav_free(empty);
    EXPECT_EQ(h->syserr, EINVAL);  // and no new status
    EXPECT_EQ(tav_close(h), 0);
}

TEST_F(TavContext, StrsaveCopiesAndRecordsFailure) {
    TAV_HANDLE h = tav_init(".", ".", "");
    ASSERT_NE(h, nullptr);
    const char src[] = "hello";
    char *c = _tav_strsave(h, src);
    ASSERT_NE(c, nullptr);
    EXPECT_NE(c, src);
    EXPECT_STREQ(c, "hello");
    _tav_free(c);
    _tav_malloc_fail_at(0, 1);
    EXPECT_EQ(_tav_strsave(h, src), nullptr);
    EXPECT_EQ(tav_stat(h), -115);
    EXPECT_EQ(h->syserr, ENOMEM);
    EXPECT_EQ(tav_close(h), 0);
}

// With "abc" and n 5, bytes 0..2 are copied and 3..5 are zeroed. So the destination needs n + 1
// bytes, and index n always holds the terminator.
TEST_F(TavContext, StrncpyPadsAndTerminatesAtIndexN) {
    char d[10];
    std::memset(d, 'x', sizeof d);
    _tav_strncpy(d, "abc", 5);
    EXPECT_EQ(std::string(d, 6), std::string("abc\0\0\0", 6));
    EXPECT_EQ(d[6], 'x');  // nothing written past index n

    std::memset(d, 'x', sizeof d);
    _tav_strncpy(d, "abcdefgh", 3);
    EXPECT_EQ(std::string(d, 4), std::string("abc\0", 4));
    EXPECT_EQ(d[4], 'x');

    std::memset(d, 'x', sizeof d);
    // A null source gives an empty string.
    _tav_strncpy(d, nullptr, 5);
    EXPECT_EQ(d[0], '\0');

    std::memset(d, 'x', sizeof d);
    // n 0 writes only the terminator at index 0.
    _tav_strncpy(d, "abc", 0);
    EXPECT_EQ(d[0], '\0');
    EXPECT_EQ(d[1], 'x');
    _tav_strncpy(nullptr, "abc", 3);  // no effect
}

// size counts buffer bytes including the terminator, so at most size - 1 characters survive: 4
// gives "abc", 1 gives "", and 32 keeps 31 as expected_user does.
TEST_F(TavContext, UsernameNormalisation) {
    EXPECT_EQ(normalise("Ann Lee", 32), "ann_lee");
    EXPECT_EQ(normalise("John Doe", 65), "john_doe");
    EXPECT_EQ(normalise("a<b>c&d\"e", 32), "aLbGcAdQe");
    EXPECT_EQ(normalise("t\tn\nv\vf\fr\r", 32), "t_n_v_f_r_");
    EXPECT_EQ(normalise("MiXeD.Case-1_2", 32), "mixed.case-1_2");
    EXPECT_EQ(normalise("\xc4nne", 32), "\xc4nne");  // not a letter of the C locale
    EXPECT_EQ(normalise(nullptr, 32), "???");
    EXPECT_EQ(normalise("", 32), "");
    const std::string forty(40, 'Q');
    EXPECT_EQ(normalise(forty.c_str(), 32), std::string(31, 'q'));
    EXPECT_EQ(normalise("abcdef", 4), "abc");
    EXPECT_EQ(normalise("abc", 1), "");
}

TEST_F(TavContext, GetusernameIsTheNormalisedLoginName) {
    char buf[33];
    _tav_getusername(buf, 32);
    EXPECT_EQ(std::string(buf), current_login());
}

// Only root can switch to an arbitrary id. The switch happens in a child process so the test
// process keeps its own ids.
TEST_F(TavContext, UserWithoutDatabaseEntryIsQuestionMarks) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to switch to a user id with no passwd entry";
    uid_t id = 54321;
    while (getpwuid(id) && id < 64000) ++id;
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Groups are changed before the user id, because once the user id is dropped the child can
        // no longer change its group ids. Exit 2 marks a failed switch, 1 a wrong name.
        if (setresgid(id, id, id) != 0 || setresuid(id, id, id) != 0) _exit(2);
        char buf[33];
        _tav_getusername(buf, 32);
        TAV_HANDLE h = tav_init(".", ".", "");
        const bool ok = std::strcmp(buf, "???") == 0 && h && std::strcmp(h->username, "???") == 0;
        tav_close(h);
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// ---- lists ----

struct node {
    // Mirrors the leading layout checked for hostid_entry, with first at offset 0 and next right
    // after it, which lets the tests pass a node to the list functions.
    node *first;
    node *next;
    int id;
};

// A single node linked to an empty list becomes the head and its own first.
TEST_F(TavContext, LinkToEmptyListMakesNodeItsOwnFirst) {
    node a{nullptr, nullptr, 1};
    node *head = nullptr;
    _tav_list_link(&a, &head);
    EXPECT_EQ(head, &a);
    EXPECT_EQ(a.first, &a);
    EXPECT_EQ(a.next, nullptr);
    _tav_list_link(nullptr, &head);  // no effect
    EXPECT_EQ(head, &a);
}

// The whole chain c->d is appended after the last node, and every node of it takes the list's head
// as first.
TEST_F(TavContext, LinkAppendsAtTheEndAndAChainAtOnce) {
    node a{nullptr, nullptr, 1}, b{nullptr, nullptr, 2}, c{nullptr, nullptr, 3}, d{nullptr, nullptr, 4};
    node *head = nullptr;
    _tav_list_link(&a, &head);
    _tav_list_link(&b, &head);
    EXPECT_EQ(a.next, &b);
    EXPECT_EQ(b.first, &a);
    c.next = &d;  // a chain of two
    c.first = &c;
    d.first = &d;
    _tav_list_link(&c, &head);
    EXPECT_EQ(head, &a);
    EXPECT_EQ(b.next, &c);
    EXPECT_EQ(c.first, &a);
    EXPECT_EQ(d.first, &a);
    EXPECT_EQ(d.next, nullptr);

    // A chain appended to an empty list: its nodes take the chain's head.
    node e{nullptr, nullptr, 5}, f{nullptr, nullptr, 6};
    e.next = &f;
    node *head2 = nullptr;
    _tav_list_link(&e, &head2);
    EXPECT_EQ(head2, &e);
    EXPECT_EQ(e.first, &e);
    EXPECT_EQ(f.first, &e);
}

// Builds a->b->c with every first set to &a. head and each first point into this object, so a copy
// would still point at the original's nodes.
struct three {
    node a{nullptr, nullptr, 1}, b{nullptr, nullptr, 2}, c{nullptr, nullptr, 3};
    node *head = nullptr;
    three() {
        _tav_list_link(&a, &head);
        _tav_list_link(&b, &head);
        _tav_list_link(&c, &head);
    }
};

// Removing the head returns the new head and rewrites first in each remaining node. The removed
// node's next is cleared.
TEST_F(TavContext, UnlinkFirstOfThree) {
    three l;
    node *h = static_cast<node *>(_tav_list_unlink(&l.a, l.head));
    EXPECT_EQ(h, &l.b);
    EXPECT_EQ(l.b.first, &l.b);
    EXPECT_EQ(l.c.first, &l.b);
    EXPECT_EQ(l.b.next, &l.c);
    EXPECT_EQ(l.a.next, nullptr);
}

TEST_F(TavContext, UnlinkMiddleAndLast) {
    three l;
    EXPECT_EQ(_tav_list_unlink(&l.b, l.head), &l.a);
    EXPECT_EQ(l.a.next, &l.c);
    EXPECT_EQ(l.b.next, nullptr);
    EXPECT_EQ(l.c.first, &l.a);
    EXPECT_EQ(_tav_list_unlink(&l.c, l.head), &l.a);
    EXPECT_EQ(l.a.next, nullptr);
    // Removing the only remaining node returns null.
    EXPECT_EQ(_tav_list_unlink(&l.a, l.head), nullptr);  // the list is now empty
}

// A node not in the list leaves the list and the returned head unchanged, yet its own next is
// still cleared.
TEST_F(TavContext, UnlinkNodeNotInListOnlyClearsItsNext) {
    three l;
    node x{nullptr, nullptr, 9}, y{nullptr, nullptr, 10};
    x.next = &y;
    EXPECT_EQ(_tav_list_unlink(&x, l.head), &l.a);
    EXPECT_EQ(x.next, nullptr);
    EXPECT_EQ(l.a.next, &l.b);
    EXPECT_EQ(l.b.next, &l.c);
    EXPECT_EQ(l.c.next, nullptr);
    EXPECT_EQ(l.b.first, &l.a);
    EXPECT_EQ(l.c.first, &l.a);
}

// A null node returns the head unchanged; a null head returns null without touching x.
TEST_F(TavContext, UnlinkWithNullChangesNothing) {
    three l;
    node x{nullptr, nullptr, 9}, y{nullptr, nullptr, 10};
    x.next = &y;
    EXPECT_EQ(_tav_list_unlink(nullptr, l.head), &l.a);
    EXPECT_EQ(_tav_list_unlink(&x, nullptr), nullptr);
    EXPECT_EQ(x.next, &y);  // the early return changes nothing
    EXPECT_EQ(l.a.next, &l.b);
}

TEST_F(TavContext, ListFreeReleasesEveryNode) {
    _tav_list_free(nullptr);
    node *head = nullptr;
    for (int i = 0; i < 3; ++i) {
        // Allocated through _tav_malloc with no context, so _tav_list_free can release these nodes
        // with the library's free.
        node *n = static_cast<node *>(_tav_malloc(nullptr, sizeof(node)));
        ASSERT_NE(n, nullptr);
        n->id = i;
        _tav_list_link(n, &head);
    }
    _tav_list_free(head);  // LeakSanitizer reports any node left behind
}

// ---- vendor-defined kinds registration and release ----

int one_value(char *value, void *) {
    std::strcpy(value, "v");
    return 0;
}

// Registration appends at the end, so the first kind registered stays at the head. "elevenchars"
// has 11 characters, while the 12-character "twelvechars!" is refused in the next test.
TEST_F(TavContext, RegistrationAppendsInOrderAndCloseReleases) {
    TAV_HANDLE h = tav_init(".", ".", "");
    ASSERT_NE(h, nullptr);
    // next_value may be null; a null first_value is refused in the next test.
    EXPECT_EQ(tav_add_isv_def_hostid_type(h, "board", 42, 7, one_value, nullptr), 0);
    EXPECT_EQ(tav_add_isv_def_hostid_type(h, "elevenchars", 43, 8, one_value, one_value), 0);
    isv_def_hostid_type *d = h->isv_def_hostid_types;
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d->keyword, "board");
    EXPECT_EQ(d->type, 42);
    EXPECT_EQ(d->subtype, 7);
    EXPECT_EQ(d->first_value, &one_value);
    EXPECT_EQ(d->next_value, nullptr);
    ASSERT_NE(d->next, nullptr);
    EXPECT_STREQ(d->next->keyword, "elevenchars");
    EXPECT_EQ(d->next->next, nullptr);
    EXPECT_EQ(tav_stat(h), 0);
    EXPECT_EQ(tav_close(h), 0);  // LeakSanitizer checks the list was freed
}

// A null handle gives -101 and has no context to record it in. The bad keyword, the null keyword
// and the null first_value give -123, and a failed allocation gives -115, each leaving the list
// empty.
TEST_F(TavContext, RegistrationRefusesBadParameters) {
    EXPECT_EQ(tav_add_isv_def_hostid_type(nullptr, "k", 42, 0, one_value, nullptr), -101);
    TAV_HANDLE h = tav_init(".", ".", "");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(tav_add_isv_def_hostid_type(h, "twelvechars!", 42, 0, one_value, nullptr), -123);
    EXPECT_EQ(tav_stat(h), -123);
    EXPECT_EQ(tav_add_isv_def_hostid_type(h, nullptr, 42, 0, one_value, nullptr), -123);
    EXPECT_EQ(tav_add_isv_def_hostid_type(h, "k", 42, 0, nullptr, nullptr), -123);
    EXPECT_EQ(h->isv_def_hostid_types, nullptr);
    _tav_malloc_fail_at(0, 1);
    EXPECT_EQ(tav_add_isv_def_hostid_type(h, "k", 42, 0, one_value, nullptr), -115);
    EXPECT_EQ(tav_stat(h), -115);
    EXPECT_EQ(h->isv_def_hostid_types, nullptr);
    EXPECT_EQ(tav_close(h), 0);
}

// _tav_malloc zero-fills, so b->next is null and ends the list after two nodes.
TEST_F(TavContext, FreeIsvDefHostidTypes) {
    _tav_free_isv_def_hostid_types(nullptr);
    isv_def_hostid_type *a = static_cast<isv_def_hostid_type *>(_tav_malloc(nullptr, sizeof(isv_def_hostid_type)));
    isv_def_hostid_type *b = static_cast<isv_def_hostid_type *>(_tav_malloc(nullptr, sizeof(isv_def_hostid_type)));
    ASSERT_TRUE(a && b);
    a->next = b;
    _tav_free_isv_def_hostid_types(a);  // LeakSanitizer checks both are gone
}

// The counter is expected to read 0 here despite the earlier tests' allocations, and allocation
// works with the seam as TearDown leaves it.
TEST_F(TavContext, MallocSeamIsInertByDefault) {
    EXPECT_EQ(_tav_malloc_calls(), 0);
    void *p = _tav_malloc(nullptr, 8);
    EXPECT_NE(p, nullptr);
    _tav_free(p);
}

}  // namespace
