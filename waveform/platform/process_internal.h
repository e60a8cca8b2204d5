// Platform layer, internal to process: what the portable process_common.cpp shares with the POSIX
// and Win32 sides (process_posix.cpp, process_win32.cpp). Not for other modules.
#pragma once

// True for a variable name the environment can hold: not empty and without '='.
bool platProcess_envNameValid(const char *name);
