// Tessane HostID Tool: works out the machine's HostID, offers it on the X11
// CLIPBOARD, shows it in a dialog (or on the console) and exits with its kind
// or a negative result code.
#include <cstring>

#include "dialog.h"
#include "info_options.h"
#include "process_setup.h"
#include "retrieval.h"
#include "termination.h"

namespace {

// Text mode is chosen by the first argument alone; anything else is ignored.
bool text_mode_requested(int argc, char **argv) {
    return argc >= 2 && (std::strcmp(argv[1], "-t") == 0 || std::strcmp(argv[1], "--text") == 0);
}

}  // namespace

int main(int argc, char **argv) {
    process_setup();
    if (print_info_option(argc, argv)) return 0;
    const bool text_mode = text_mode_requested(argc, argv);
    char hostid[HOSTID_BUFFER_SIZE] = {0};

    const int code = get_hostid(hostid);
    clipboard_c *cb = code >= 0 ? copy_hostid_to_clipboard(hostid) : nullptr;
    termination_track_clipboard(cb);

    int shown = -1;
    if (!text_mode) shown = dialog_hostid(code, hostid);
    if (shown != 0 || text_mode) console_hostid(code, hostid);

    termination_untrack_clipboard(cb);
    clipboard_free(cb);
    return code;
}
