// The start of the platform layer.
#pragma once

namespace quenda::platform {

// Starts the platform's own services: locale, regional name tables,
// signal handling (the end of the process, the terminal's stop and resize)
// or the console's control handler and the error mode (no system dialog
// about a drive without medium). Runs first, before every other module.
void StartPlatform(int argc, char** argv);

}  // namespace quenda::platform
