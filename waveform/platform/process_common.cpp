// Platform layer, portable part of process.h: reading the environment through the C runtime's copy
// (which both sides keep up to date), alike on POSIX and Windows. No system headers here.
#include <cstdlib>
#include <cstring>

#include "waveform/platform/process.h"
#include "waveform/platform/process_internal.h"

bool platProcess_envNameValid(const char *name) {
    return name && *name && !strchr(name, '=');
}

bool plat_envGet(const char *name, std::string &value) {
    const char *text = platProcess_envNameValid(name) ? getenv(name) : nullptr;
    if (!text || !*text) {
        value.clear();
        return false;
    }
    value = text;
    return true;
}

bool plat_envUnset(const char *name) {
    return plat_envSet(name, nullptr);
}

bool plat_envLookup(const char *name, std::string &value) {
    const char *text = platProcess_envNameValid(name) ? getenv(name) : nullptr;
    if (!text) {
        value.clear();
        return false;
    }
    value = text;
    return true;
}
