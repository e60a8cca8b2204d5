// The updater's one visible output: a modal error message (a message box with the error icon on
// Windows, standard error elsewhere). On Windows it returns after the user has closed the box.
// Single thread.
#pragma once

#include <string>

namespace CorvaneSDR::updater {

// Shows `text` under `caption`; both UTF-8.
void showErrorMessage(const std::string &caption, const std::string &text);

} // namespace CorvaneSDR::updater
