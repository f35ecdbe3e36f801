// Quenda: copies files from one folder into another, with their last-write
// time and attributes, optionally with the whole folder tree.
#include "app/program.h"
#include "console/console.h"
#include "platform/startup.h"
#include "system/regional_names.h"

int main(int argc, char** argv) {
  // Start-up order: the platform's services, the regional names, the console.
  quenda::platform::StartPlatform(argc, argv);
  quenda::AdjustRegionalNames();
  quenda::StartConsole();
  return quenda::RunMainSequence();
}
