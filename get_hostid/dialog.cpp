// Shows the HostID, or the failure message, in a dialog drawn by zenity,
// kdialog or an xterm, offering Retry to copy it to the clipboard again.
#include "dialog.h"

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>

#include "dialog_internal.h"
#include "ext_program.h"
#include "hostid_result.h"
#include "retrieval.h"
#include "termination.h"

namespace {

// Room the message and command buffers keep beyond their template.
constexpr size_t kBufferMargin = 4096;
// Longest HostID text taken from the caller's buffer.
constexpr size_t kMaxHostidLength = HOSTID_BUFFER_SIZE - 1;
// Worst case of quoting: every character becomes four ('\'').
constexpr size_t kQuotedHostidSize = 4 * kMaxHostidLength + 1;
// Time a dialog program must run to count as shown.
constexpr int kPauseMs = 500;

#define ZENITY_SUCCESS                                                                      \
    "Your HostID: %s\\nwas copied to the clipboard.\\n\\nPlease paste it into the 'HostID' " \
    "box\\nof the Tessane license web form,\\nthen press the 'Cancel' button\\nor close this " \
    "dialog to quit.\\n\\nPress the 'Retry' button if you wish\\nto copy again the HostID to the clipboard."
#define KDIALOG_SUCCESS                                                                     \
    "Your HostID: %s<br>was copied to the clipboard.<br><br>Please paste it into the 'HostID' " \
    "box<br>of the Tessane license web form,<br>then press the 'Cancel' button<br>or close this " \
    "dialog to quit.<br><br>Press the 'Retry' button if you wish<br>to copy again the HostID to the clipboard."
#define XTERM_SUCCESS                                                                          \
    "echo -e 'Your HostID: %s\\nwas copied to the clipboard.\\n\\nPlease paste it into the HostID " \
    "box\\nof the Tessane license web form,\\nthen press ENTER.\\n';read"

// The support e-mail address goes into the failure formats with each '%'
// doubled, so that printf prints it as it is whatever the build sets.
constexpr const char kSupportEmail[] = HOSTID_SUPPORT_EMAIL;

constexpr size_t percent_signs(const char *text) {
    size_t count = 0;
    for (; *text != '\0'; ++text) count += *text == '%' ? 1 : 0;
    return count;
}

// Bytes the address takes in a format, terminator included.
constexpr size_t kEmailFormatSize = sizeof kSupportEmail + percent_signs(kSupportEmail);

// A format string built at compile time.
template <size_t N>
struct format_text {
    char chars[N];
};

// `before`, the support e-mail address as a format prints it, then `after`.
template <size_t B, size_t A>
constexpr format_text<B - 1 + kEmailFormatSize - 1 + A> failure_format(const char (&before)[B],
                                                                       const char (&after)[A]) {
    format_text<B - 1 + kEmailFormatSize - 1 + A> out{};
    size_t used = 0;
    for (size_t i = 0; i + 1 < B; ++i) out.chars[used++] = before[i];
    for (size_t i = 0; i + 1 < sizeof kSupportEmail; ++i) {
        out.chars[used++] = kSupportEmail[i];
        if (kSupportEmail[i] == '%') out.chars[used++] = '%';
    }
    for (size_t i = 0; i < A; ++i) out.chars[used++] = after[i];
    return out;
}

// Conversions in a format other than "%%": each template must have one.
constexpr int conversions(const char *format) {
    int count = 0;
    for (; *format != '\0'; ++format) {
        if (*format != '%') continue;
        if (format[1] == '%')
            ++format;
        else
            ++count;
    }
    return count;
}

constexpr auto kZenityFailure =
    failure_format("Unfortunately we were unable to retrieve a HostID from\\nyour machine. Please contact ",
                   "\\nindicating the following error code: %d.");
constexpr auto kKdialogFailure =
    failure_format("Unfortunately we were unable to retrieve a HostID from<br>your machine. Please contact ",
                   "<br>indicating the following error code: %d.");
constexpr auto kXtermFailure =
    failure_format("echo -e 'Unfortunately we were unable to retrieve a HostID from\\nyour machine. Please contact ",
                   "\\nindicating the following error code: %d.\\n';read");

static_assert(conversions(ZENITY_SUCCESS) == 1 && conversions(KDIALOG_SUCCESS) == 1 &&
                  conversions(XTERM_SUCCESS) == 1,
              "a success template takes the HostID and nothing else");
static_assert(conversions(kZenityFailure.chars) == 1 && conversions(kKdialogFailure.chars) == 1 &&
                  conversions(kXtermFailure.chars) == 1,
              "a failure template takes the result code and nothing else");

// Releases malloc'ed memory.
struct free_deleter {
    void operator()(void *p) const { std::free(p); }
};
using malloc_text = std::unique_ptr<char, free_deleter>;

// The character the launcher can carry in place of `c`: a double quote
// would end the quoted argument and tab, line feed and carriage return
// always split, so they are mapped as the login-name normalisation does.
char launcher_safe(char c) {
    switch (c) {
        case '"': return 'Q';
        case '\t':
        case '\n':
        case '\r': return '_';
        default: return c;
    }
}

// Appends `piece` to `out` if it fits with the terminator; false when full.
bool append(char *out, size_t size, size_t &used, const char *piece, size_t length) {
    if (used + length >= size) return false;
    std::memcpy(out + used, piece, length);
    used += length;
    out[used] = '\0';
    return true;
}

// A character of the HostID and the text that stands for it in a message.
struct char_escape {
    char c;
    const char *with;
};

// Copies the HostID into `out`, each character made launcher-safe and then
// replaced by its escape, if it has one; stops at the last whole piece that fits.
void copy_hostid_escaped(char *out, size_t size, const char *hostid, std::initializer_list<char_escape> escapes) {
    if (size == 0) return;
    size_t used = 0;
    out[0] = '\0';
    const size_t length = strnlen(hostid, kMaxHostidLength);
    for (size_t i = 0; i < length; ++i) {
        const char c = launcher_safe(hostid[i]);
        const char *piece = &c;
        size_t piece_length = 1;
        for (const char_escape &e : escapes) {
            if (e.c == c) {
                piece = e.with;
                piece_length = std::strlen(e.with);
                break;
            }
        }
        if (!append(out, size, used, piece, piece_length)) return;
    }
}

// Copies the HostID for kdialog's markup text, which shows it as it is.
void copy_hostid_text(char *out, size_t size, const char *hostid) { copy_hostid_escaped(out, size, hostid, {}); }

// Copies the HostID for zenity's text, whose backslash escapes zenity turns
// into the characters they stand for (that is how the template's "\\n"
// become line breaks): a backslash is doubled so that it shows as one, and a
// login name such as "corp\nick" is not shown broken over two lines.
void quote_hostid_for_zenity(char *out, size_t size, const char *hostid) {
    copy_hostid_escaped(out, size, hostid, {{'\\', "\\\\"}});
}

// Copies the HostID for the inside of the xterm's single-quoted `echo -e`
// argument, so that the shell and echo print it literally: a single quote
// closes the quoting, adds an escaped quote and reopens it; a backslash is
// doubled because echo -e reads escapes.
void quote_hostid_for_echo(char *out, size_t size, const char *hostid) {
    copy_hostid_escaped(out, size, hostid, {{'\'', "'\\''"}, {'\\', "\\\\"}});
}

// What the decision table says after one showing.
bool show_again(bool running, int exit_code, bool found, int single_shot) {
    if (!running) return false;
    return (exit_code != 0 && found) ? single_shot != 0 : single_shot == 0;
}

// Offers the HostID for a showing: a context of the showing's own that
// takes CLIPBOARD, or null when a paste already gives the HostID (the
// tool's own context still holds it, or a manager kept it). A second owner
// taking over right after the first makes a clipboard manager that copies
// on owner changes (xfce4-clipman) fetch from an owner that is gone, and it
// then serves an empty text for the whole dialog.
clipboard_c *offer_hostid_for_showing(const char *hostid) {
    const termination_signals_held held;  // for the context's threads
    clipboard_c *cb = clipboard_new(nullptr);
    if (cb == nullptr) return nullptr;
    char *current = clipboard_text(cb);
    const bool offered = current != nullptr && std::strcmp(current, hostid) == 0;
    std::free(current);
    if (!offered && clipboard_set_text(cb, hostid)) return cb;
    clipboard_free(cb);
    return nullptr;
}

// One showing: offers the HostID afresh, runs the dialog program and waits
// for it. Returns whether it ran to a usable end; *exit_code is its status.
bool show_once(ext_program &prog, bool found, const char *hostid, int &result, int &exit_code) {
    clipboard_c *cb = found && hostid ? offer_hostid_for_showing(hostid) : nullptr;
    bool running = false;
    exit_code = -1;
    {
        dialog_watch watch(cb);
        running = ext_program_exe(&prog, &result) != 0;
        if (running) watch.started(prog.pid);
        watch.pause(kPauseMs);
        if (running) {
            // Collects a program that already ended, which then counts as
            // unavailable because the blocking wait finds no child.
            ext_program_wait(&prog, WNOHANG);
            watch.await_end();
            exit_code = ext_program_wait(&prog, 0);
            if (exit_code < 0 || exit_code > 1) running = false;
        }
    }
    clipboard_free(cb);
    return running;
}

// Formats the front end's message for `code` into a new buffer; sets *mode.
malloc_text format_message(const dialog_frontend &fe, int code, const char *hostid, int &mode) {
    const bool found = code >= 0;
    const char *tmpl = found ? fe.success_template : fe.failure_template;
    const size_t size = std::strlen(tmpl) + kBufferMargin;
    malloc_text message(static_cast<char *>(std::malloc(size)));
    if (!message) return message;
    if (found) {
        char quoted[kQuotedHostidSize];
        fe.quote_hostid(quoted, sizeof quoted, hostid ? hostid : "");
        std::snprintf(message.get(), size, tmpl, quoted);
        mode = DIALOG_MODE_RETRY;
    } else {
        std::snprintf(message.get(), size, tmpl, code);
        mode = DIALOG_MODE_INFO;
    }
    return message;
}

}  // namespace

extern "C" {

const dialog_frontend dialog_frontends[DIALOG_FRONTEND_COUNT] = {
    {"zenity", ZENITY_SUCCESS, kZenityFailure.chars, quote_hostid_for_zenity, prep_zenity_command_line},
    {"kdialog", KDIALOG_SUCCESS, kKdialogFailure.chars, copy_hostid_text, prep_kdialog_command_line},
    {"xterm", XTERM_SUCCESS, kXtermFailure.chars, quote_hostid_for_echo, prep_xterm_command_line},
};

int prep_zenity_command_line(char *command, size_t size, const char *message, int mode) {
    const bool retry = mode == DIALOG_MODE_RETRY;
    std::snprintf(command, size, "zenity --no-wrap %s \"--title=%s\" \"--text=%s\"",
                  retry ? "--question  --ok-label=Retry --cancel-label=Cancel" : "--info", DIALOG_TITLE, message);
    return retry ? 0 : 1;
}

int prep_kdialog_command_line(char *command, size_t size, const char *message, int mode) {
    const bool retry = mode == DIALOG_MODE_RETRY;
    std::snprintf(command, size, "kdialog --title \"%s\" %s \"%s\"", DIALOG_TITLE,
                  retry ? "--yes-label Retry --no-label Cancel --yesno" : "--msgbox", message);
    return retry ? 0 : 1;
}

int prep_xterm_command_line(char *command, size_t size, const char *message, int) {
    std::snprintf(command, size, "xterm -T \"%s\" -e \"%s\"", DIALOG_TITLE, message);
    return 1;
}

int dialog_hostid_linux_attempt(int code, const char *hostid, const dialog_frontend *frontend) {
    if (frontend == nullptr) return DIALOG_UNAVAILABLE;
    const bool found = code >= 0;
    int mode = DIALOG_MODE_INFO;
    malloc_text message = format_message(*frontend, code, hostid, mode);
    if (!message) return EXT_PROGRAM_NO_MEMORY;

    int result = 0;
    bool running = false;
    const size_t command_size = std::strlen(message.get()) + kBufferMargin;
    malloc_text command(static_cast<char *>(std::malloc(command_size)));
    if (!command) {
        result = EXT_PROGRAM_NO_MEMORY;
    } else {
        ext_program prog{};
        prog.command = command.get();
        prog.new_group = 1;  // so that ending the tool can end it with all it started
        const int single_shot = frontend->prepare(command.get(), command_size, message.get(), mode);
        bool again = true;
        while (again) {
            int exit_code = -1;
            running = show_once(prog, found, hostid, result, exit_code);
            again = show_again(running, exit_code, found, single_shot);
        }
    }
    if (result == 0 && !running) result = DIALOG_UNAVAILABLE;
    return result;
}

int dialog_hostid_linux(int code, char *hostid) {
    int result = DIALOG_UNAVAILABLE;
    for (const dialog_frontend &fe : dialog_frontends) {
        if (result != DIALOG_UNAVAILABLE) break;
        result = dialog_hostid_linux_attempt(code, hostid, &fe);
    }
    return result;
}

int dialog_hostid(int code, char *hostid) { return dialog_hostid_linux(code, hostid); }

clipboard_c *copy_hostid_to_clipboard(const char *hostid) {
    if (hostid == nullptr) return nullptr;
    const termination_signals_held held;  // for the context's threads
    clipboard_c *cb = clipboard_new(nullptr);
    if (cb == nullptr) return nullptr;
    if (clipboard_set_text(cb, hostid)) return cb;
    clipboard_free(cb);
    return nullptr;
}

}  // extern "C"
