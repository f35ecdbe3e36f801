// The terminal behind standard input: key mode at start-up and its
// restoration at every end of the process.
#pragma once

#include <string>

#include "common/text.h"

namespace quenda::platform::posix {

// Saves the settings of a terminal on standard input and switches it to key
// mode: no line buffering, no echo, signals (Ctrl+C) still on.
void InitTerminal();

// Puts the saved settings back. Async-signal-safe.
void RestoreTerminal();

// Switches key mode on again after a stop (Ctrl+Z) and continue.
void ResumeTerminal();

// Tells the layer that the terminal window changed size. Async-signal-safe.
void NoteWindowResized();

// The codeset conversions for the channels; "codeset" is an iconv name.
std::string EncodeWithCodeset(TextView text, const char* codeset);
Text DecodeWithCodeset(std::string_view bytes, const char* codeset);

// Fills the channel code page from the process locale (LC_CTYPE).
void InitCodeset();

}  // namespace quenda::platform::posix
