// Real clipboard managers for the hand-off tests, each on a private Xvfb
// with a HOME, configuration and runtime folder of its own (so no setting
// or history of the machine's user is read or written), under a session
// bus of its own (dbus-run-session).
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "xvfb.h"

namespace cliptest {

enum class Manager {
    Xfsettingsd,  // xfce4-settings: owns CLIPBOARD_MANAGER and takes the hand-off
    Clipman,      // xfce4-clipman: owns CLIPBOARD_MANAGER, never answers; needs a tray
    Clipit,       // copies on owner changes
    Parcellite,   // polls the owner
};

const char *manager_name(Manager m);

class ManagerSession {
  public:
    // Starts the server and the manager and waits (bounded) until the
    // manager keeps a text whose owner went away.
    explicit ManagerSession(Manager m);
    ~ManagerSession();
    ManagerSession(const ManagerSession &) = delete;
    ManagerSession &operator=(const ManagerSession &) = delete;

    // Empty when the session runs; otherwise why not (the test skips).
    const std::string &skip_reason() const { return skip_reason_; }
    const std::string &display() const { return server_.display(); }
    // "NAME=value" entries a program started in the session gets.
    const std::vector<std::string> &env() const { return env_; }
    // The CLIPBOARD text a paste would insert now (xclip -o), empty when none.
    std::string paste() const;

  private:
    pid_t spawn(const std::vector<std::string> &argv);
    bool start_tray();
    bool settled();
    bool keeps_a_text_whose_owner_went();

    Manager manager_;
    testsupport::Xvfb server_;
    std::string dir_;
    std::vector<std::string> env_;
    std::vector<pid_t> groups_;  // process groups started, ended in reverse order
    std::string skip_reason_;
};

}  // namespace cliptest
