// Test helper, POSIX: scans environ.
#include "tests/platform/os_env.h"

#include <cstring>
#include <unistd.h>

// Walks environ for an entry where '=' directly follows the name, so looking up "A" does not match
// "AB=1".
bool test_osEnvHas(const char *name, std::string *value) {
    size_t length = strlen(name);
    for (char **entry = environ; *entry; ++entry) {
        if (strncmp(*entry, name, length) == 0 && (*entry)[length] == '=') {
            if (value)
                *value = *entry + length + 1;
            return true;
        }
    }
    return false;
}
