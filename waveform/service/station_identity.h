// Station identity check at start-up: MYCALL, suffix, URCALL, RPT1, RPT2 and message from the
// environment, each against its rule, before anything starts.
// Pure apart from reading the environment; main thread.
#pragma once

// nullptr when all six values are valid, else the message of the first failing rule
// ("Invalid D-STAR MYCALL", ...), a static text.
const char *validateStationIdentity();
