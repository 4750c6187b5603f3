// Identifiers of this machine as the tests expect the library to write them,
// worked out independently of the library's code.
#pragma once

#include <string>

namespace testsupport {

// The real user's login name, normalised: at most 31 characters, lower case,
// white space as '_', and & " > < as A Q G L; "???" without a user entry.
std::string expected_login();
// The host name as gethostname gives it into 64 bytes.
std::string expected_hostname();

}  // namespace testsupport
