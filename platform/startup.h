// The start of the platform layer.
#pragma once

namespace quenda::platform {

// Starts the platform's own services: locale, regional name tables,
// signal handling (the end of the process, the terminal's stop and resize)
// or the console's control handler. Runs first, before every other module.
void StartPlatform(int argc, char** argv);

}  // namespace quenda::platform
