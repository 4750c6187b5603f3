// --help and --version of the tool. Like text mode, only the first argument
// is looked at, and only exact spellings count: every other argument still
// leaves the tool in dialog mode.
#include "info_options.h"

#include <cstdio>
#include <cstring>

#include "hostid_version.h"

namespace {

const char usage_text[] =
    "Usage: get_hostid [-t | --text]\n"
    "Works out this machine's HostID, copies it to the clipboard and shows it in\n"
    "a dialog (zenity, kdialog or xterm), or on the console when no dialog works.\n"
    "\n"
    "  -t, --text   only print the HostID on the console\n"
    "  -h, --help   print this help and exit\n"
    "  --version    print the version and exit\n"
    "\n"
    "Only the first argument is read; any other argument means dialog mode.\n"
    "Exit status: 3 (hardware address), 4 (user name), or a negative result\n"
    "code reduced to 8 bits. See get_hostid(1).\n";

bool is_arg(const char *arg, const char *name) { return std::strcmp(arg, name) == 0; }

}  // namespace

int print_info_option(int argc, char **argv) {
    if (argc < 2) return 0;
    const char *arg = argv[1];
    if (is_arg(arg, "--help") || is_arg(arg, "-h")) {
        std::fputs(usage_text, stdout);
        return 1;
    }
    if (is_arg(arg, "--version")) {
        std::printf("get_hostid (%s) %s\n", HOSTID_PRODUCT, HOSTID_VERSION);
        return 1;
    }
    return 0;
}
