// Readers for settings in the process environment, shared by every module of the service.
// Any thread may call them; they read the variable once per call through the platform layer.
// Unset or empty always gives the default.
#pragma once

#include <cstdint>

// Boolean by first character, lower-cased: 0, f, n, o give false; 1, t, y give true; anything
// else gives the default (so "on" and "off" both read as false).
bool env_readBool(const char *name, bool defaultValue);

// Unsigned integer: the text must start with a digit, parse completely as base-10 without overflow,
// else the default; the value is then clamped to [minimum, maximum].
uint32_t env_readUnsigned(const char *name, uint32_t defaultValue, uint32_t minimum,
                          uint32_t maximum);

// Float: the text must parse completely as a finite float, else the default; then clamped to
// [minimum, maximum].
float env_readFloat(const char *name, float defaultValue, float minimum, float maximum);

// The same rules applied to a text instead of a variable (nullptr counts as unset).
bool env_parseBool(const char *text, bool defaultValue);
uint32_t env_parseUnsigned(const char *text, uint32_t defaultValue, uint32_t minimum,
                           uint32_t maximum);
float env_parseFloat(const char *text, float defaultValue, float minimum, float maximum);
