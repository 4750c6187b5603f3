/* Ending the tool by SIGTERM, SIGHUP or SIGINT while a dialog is up: the
 * dialog program's process group is ended, the clipboard contexts are
 * freed (their selections given up), and the tool then ends as killed by
 * that signal.
 *
 * The signals are never handled in a signal handler: freeing a clipboard
 * context joins its thread and talks to the X server, which no handler may
 * do. They are held (blocked) on the main thread while a dialog program
 * runs and taken there with sigtimedwait, in place of a blocking waitpid;
 * every clipboard thread is started with them held too, so that the kernel
 * can give them to the main thread only. Outside a dialog the signals keep
 * their default action. A signal that the tool's starter left ignored
 * (nohup, a background job's SIGINT) stays ignored. */
#ifndef HOSTID_TERMINATION_H
#define HOSTID_TERMINATION_H

#include <signal.h>
#include <sys/types.h>

#include "clipboard.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Adds `cb` (null is ignored) to the contexts freed on termination; at
 * most four at a time. The caller still frees it on its normal path,
 * after termination_untrack_clipboard. Main thread only. */
void termination_track_clipboard(clipboard_c *cb);
void termination_untrack_clipboard(clipboard_c *cb);

#ifdef __cplusplus
}

/* Holds the termination signals and SIGCHLD on the calling thread for its
 * lifetime; threads started meanwhile keep them held for good. */
class termination_signals_held {
  public:
    termination_signals_held();
    ~termination_signals_held();
    termination_signals_held(const termination_signals_held &) = delete;
    termination_signals_held &operator=(const termination_signals_held &) = delete;

  private:
    sigset_t saved_;
};

/* The span of one dialog showing on the main thread: from before the
 * dialog program starts until it has been collected. A termination signal
 * in that span ends the program's group and the tool; the object's
 * methods then never return. */
class dialog_watch {
  public:
    /* `showing`: the showing's own clipboard context, or null. */
    explicit dialog_watch(clipboard_c *showing);
    /* A termination signal still pending ends the tool here. The program
     * must have been collected by then. */
    ~dialog_watch();
    dialog_watch(const dialog_watch &) = delete;
    dialog_watch &operator=(const dialog_watch &) = delete;

    /* The dialog program's process id, which leads its process group. */
    void started(pid_t pid) { group_ = pid; }
    /* Sleeps `ms` milliseconds. */
    void pause(int ms);
    /* Returns once the started program has ended (it is left to be
     * collected by waitpid) or cannot be waited for. */
    void await_end();

  private:
    [[noreturn]] void terminate(int sig);

    sigset_t terminations_;
    sigset_t saved_;
    clipboard_c *showing_;
    pid_t group_ = 0;
};
#endif

#endif /* HOSTID_TERMINATION_H */
