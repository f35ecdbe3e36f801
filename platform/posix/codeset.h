// The codeset of the channels: the user's locale's (LC_CTYPE), where that is
// plain ASCII (the C locale) UTF-8; conversions through iconv.
#pragma once

#include <string>

#include "common/text.h"

namespace quenda::platform::posix {

// Fills the channel codeset from the process locale.
void InitCodeset();

// Whether the channels write UTF-8.
bool CodesetIsUtf8();

// The codeset conversions for the channels; "codeset" is an iconv name.
std::string EncodeWithCodeset(TextView text, const char* codeset);
Text DecodeWithCodeset(std::string_view bytes, const char* codeset);

}  // namespace quenda::platform::posix
