// The logon entry on POSIX: an XDG autostart entry, $XDG_CONFIG_HOME (or ~/.config)
// /autostart/CorvaneSDRUpdateRepair.desktop. Desktop sessions start it at every logon, so the
// repair run removes it first (consumeRepairCommand) and re-arms when work remains.
//
// The Exec line follows the desktop-entry rules: an argument with reserved characters is
// double-quoted with '"', '`', '$' and '\' escaped by a backslash; '%' is doubled (field codes);
// then, as for every string value, each backslash is written twice. Control characters cannot be
// expressed, so an argument holding one is refused.
#include "updater/platform/files.h"
#include "updater/platform/repair_arming.h"

#include <cstdlib>
#include <system_error>

namespace CorvaneSDR::updater {

namespace {

std::filesystem::path autostartEntry() {
    std::filesystem::path config;
    const char *xdg = std::getenv("XDG_CONFIG_HOME");
    const char *home = std::getenv("HOME");
    if (xdg != nullptr && xdg[0] == '/') {
        config = xdg;
    } else if (home != nullptr && home[0] == '/') {
        config = std::filesystem::path(home) / ".config";
    } else {
        return {};
    }
    return config / "autostart" / "CorvaneSDRUpdateRepair.desktop";
}

bool execWord(const std::string &word, std::string &out) {
    static const std::string reserved = " \t\"'\\><~|&;$*?#()`";
    bool quote = word.empty();
    std::string text;
    for (const char c : word) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            return false;
        }
        if (reserved.find(c) != std::string::npos) {
            quote = true;
        }
        if (c == '"' || c == '`' || c == '$' || c == '\\') {
            text += '\\';
        }
        text += c == '%' ? std::string("%%") : std::string(1, c);
    }
    if (quote) {
        text = "\"" + text + "\"";
    }
    for (const char c : text) {
        out += c == '\\' ? std::string("\\\\") : std::string(1, c);
    }
    return true;
}

} // namespace

bool registerRepairCommand(const std::filesystem::path &program,
                           const std::vector<std::wstring> &arguments) {
    const std::filesystem::path entry = autostartEntry();
    if (entry.empty()) {
        return false;
    }
    std::string exec;
    if (!execWord(program.string(), exec)) {
        return false;
    }
    for (const std::wstring &argument : arguments) {
        exec += ' ';
        if (!execWord(std::filesystem::path(argument).string(), exec)) {
            return false;
        }
    }
    return writeFileDurably(entry, "[Desktop Entry]\n"
                                   "Type=Application\n"
                                   "Name=CorvaneSDR update repair\n"
                                   "Exec=" +
                                       exec +
                                       "\n"
                                       "NoDisplay=true\n"
                                       "X-GNOME-Autostart-enabled=true\n");
}

void unregisterRepairCommand() {
    const std::filesystem::path entry = autostartEntry();
    std::error_code ignored;
    if (!entry.empty()) {
        std::filesystem::remove(entry, ignored);
    }
}

void consumeRepairCommand() {
    unregisterRepairCommand();
}

} // namespace CorvaneSDR::updater
