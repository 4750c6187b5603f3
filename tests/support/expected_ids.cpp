/*
 * Works out the login name and host name the tests expect, reading the real user's password entry
 * and gethostname directly rather than calling the library.
 */
#include "expected_ids.h"

#include <pwd.h>
#include <unistd.h>

namespace testsupport {

std::string expected_login() {
    const passwd *pw = getpwuid(getuid());
    std::string s = pw ? pw->pw_name : "???";
    if (s.size() > 31) s.resize(31);
    for (char &c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        // This mapping runs after lower-casing, so a mapped letter such as 'A' for '&' stays upper
        // case.
        if (c == ' ' || (c >= '\t' && c <= '\r')) c = '_';
        else if (c == '&') c = 'A';
        else if (c == '"') c = 'Q';
        else if (c == '>') c = 'G';
        else if (c == '<') c = 'L';
    }
    return s;
}

std::string expected_hostname() {
    char host[65] = {0};
    if (gethostname(host, 64) != 0) host[0] = '\0';
    return host;
}

}  // namespace testsupport
