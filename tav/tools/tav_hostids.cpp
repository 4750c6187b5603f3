// tav_hostids KIND...: prints every identifier of each kind, one per line, as
// the host-identification library writes them (tav_all_hostids).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hostid_version.h"
#include "tav.h"
#include "tav_hostids_report.h"

namespace {

// Pairs a kind's command-line name with its library number; usage and parse_kind both walk
// kind_names in this order.
struct kind_name {
    const char *name;
    int kind;
};

const kind_name kind_names[] = {
    {"hostid32", HOSTKIND_HOSTID32}, {"string", HOSTKIND_STRING}, {"ether", HOSTKIND_ETHER},
    {"user", HOSTKIND_USER},         {"host", HOSTKIND_HOST},     {"ip", HOSTKIND_IP},
    {"invalid", HOSTKIND_INVALID},   {"sn", HOSTKIND_SN},         {"disksn", HOSTKIND_DISKSN},
    {"gc", HOSTKIND_GC},             {"isv", HOSTKIND_ISV},       {"ipv6", HOSTKIND_IPV6},
};

void usage(FILE *out) {
    std::fprintf(out,
                 "Usage: tav_hostids KIND...\n"
                 "Prints every host identifier of each KIND that the host-identification\n"
                 "library finds on this machine, one per line, in the library's order.\n"
                 "A kind with nothing found prints \"invalid\".\n"
                 "\n"
                 "KIND is a name or a kind number:\n");
    for (const auto &k : kind_names) std::fprintf(out, "  %-9s %d\n", k.name, k.kind);
    std::fprintf(out,
                 "\n"
                 "When the library context ends with a nonzero status, it is printed on\n"
                 "standard error as \"tav_hostids: status CODE\".\n"
                 "Exit status: 0 when anything other than \"invalid\" was printed, 1 otherwise,\n"
                 "2 for a usage error.\n");
    report_usage(out);
}

// Names are tried first, so "invalid" means HOSTKIND_INVALID; otherwise any decimal int is taken,
// listed or not, e.g. "7" gives 7, while "7x", "" or "3000000000" fail.
bool parse_kind(const char *arg, int *kind) {
    for (const auto &k : kind_names) {
        if (std::strcmp(arg, k.name) == 0) {
            *kind = k.kind;
            return true;
        }
    }
    char *end = nullptr;
    errno = 0;
    const long v = std::strtol(arg, &end, 10);
    // errno is cleared first so that a range error from strtol can be told apart; the explicit
    // bounds also reject values that fit a long but not an int.
    if (errno != 0 || end == arg || *end != '\0' || v < -2147483647L - 1 || v > 2147483647L) return false;
    *kind = static_cast<int>(v);
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    // Only argv[1] is looked at for --version, the report options and --help, so an option given
    // after a kind is parsed as a kind and fails.
    if (argc >= 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("tav_hostids (%s) %s\n", HOSTID_PRODUCT, HOSTID_VERSION);
        return 0;
    }
    if (report_requested(argc, argv)) return report_main(argc, argv, parse_kind);
    if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        usage(stdout);
        return 0;
    }
    if (argc < 2) {
        usage(stderr);
        return 2;
    }
    // One slot per argv entry, so kinds[i] pairs with argv[i]; slot 0 stays unused.
    int *kinds = static_cast<int *>(std::calloc(static_cast<size_t>(argc), sizeof(int)));
    if (!kinds) return 1;
    for (int i = 1; i < argc; ++i) {
        if (!parse_kind(argv[i], &kinds[i])) {
            std::fprintf(stderr, "tav_hostids: unknown kind '%s' (see --help)\n", argv[i]);
            std::free(kinds);
            return 2;
        }
    }

    TAV_HANDLE h = tav_init(".", ".", "");
    if (!h) {
        // With a null handle tav_stat returns TAV_ERR_NO_HANDLE.
        std::fprintf(stderr, "tav_hostids: status %d\n", tav_stat(h));
        std::free(kinds);
        return 1;
    }
    bool found = false;
    // A context that starts with a nonzero status prints no identifiers, only that status below,
    // and the exit status is 1.
    if (tav_stat(h) == 0) {
        for (int i = 1; i < argc; ++i) {
            char **texts = tav_all_hostids(h, kinds[i]);
            // A null list prints nothing for that kind; a list holding only "invalid" prints it
            // but leaves found false.
            for (char **t = texts; t && *t; ++t) {
                std::printf("%s\n", *t);
                if (std::strcmp(*t, "invalid") != 0) found = true;
            }
            tav_all_hostids_free(texts);
        }
    }
    // Read after all kinds, so a status set while gathering is reported after the identifiers that
    // were printed.
    const int stat = tav_stat(h);
    if (stat != 0) std::fprintf(stderr, "tav_hostids: status %d\n", stat);
    tav_close(h);
    std::free(kinds);
    return found ? 0 : 1;
}
