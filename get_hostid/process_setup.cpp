// Start-up repairs of the inherited process state.
#include "process_setup.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Gives each closed standard descriptor "/dev/null". A starter that closed
// standard output (`get_hostid >&-`) would otherwise hand descriptor 1 to
// the first file the tool opens, and the console message would be written
// into it. Descriptors are filled from 0 up, so open() returns the one
// being filled.
void open_missing_standard_streams() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int opened = open("/dev/null", O_RDWR);
        if (opened < 0 || opened == fd) continue;
        dup2(opened, fd);
        close(opened);
    }
}

// Sets SIGCHLD back to its default action. A starter may leave it ignored
// (or with SA_NOCLDWAIT), and then children are reaped by the kernel and
// waitpid fails with ECHILD: a dialog's Cancel would count as a dialog
// program that does not work. Launched programs inherit the default too.
void restore_default_sigchld() {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(SIGCHLD, &action, nullptr);
}

}  // namespace

extern "C" void process_setup(void) {
    open_missing_standard_streams();
    restore_default_sigchld();
}
