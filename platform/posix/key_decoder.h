// Turns the bytes a terminal sends into console key events: UTF-8 sequences
// become characters, CR and LF Enter, DEL Backspace, ESC the Escape key, and
// an escape sequence ("ESC [" or "ESC O" and the rest: arrows, function
// keys) one key without a character. ESC before any other byte is Escape,
// and that byte the next key.
#pragma once

#include <cstddef>
#include <vector>

#include "platform/console.h"

namespace quenda::platform::posix {

// Decodes the key at the start of data. Answers the number of bytes it
// used and appends its events (two for a character outside the BMP, as a
// surrogate pair). Answers 0 when the bytes end inside a sequence and more
// may follow (at_end false); with at_end true every byte is decoded.
size_t DecodeKey(const unsigned char* data, size_t size, bool at_end,
                 std::vector<InputEvent>& events);

}  // namespace quenda::platform::posix
