// The program frame: error mode, banner, the main sequence inside its
// exception guard, and the exit code.
#include <cstdlib>
#include <exception>
#include <new>
#include <typeinfo>

#if defined(__GNUC__)
#include <cxxabi.h>
#endif

#include "app/quenda.h"
#include "console/konsole.h"
#include "common/exceptions.h"
#include "platform/process.h"
#include "system/path_parts.h"
#include "platform/sound.h"

#ifndef QUENDA_BUILD_TAG
#define QUENDA_BUILD_TAG "native"
#endif

namespace quenda {

TJobState JobState;

const char16_t* const kVersionText = u"V1.03";
const char16_t* const kYearsText = u"2009-2019";

namespace {

const char16_t* const kRightsNotice = u"Copyright (C) Quenda-Team %s";
const char16_t* const kContactLine = u"    E-Mail: %s, Internet: %s";
const char16_t* const kMailAddress = u"quenda@example.org";
const char16_t* const kWebAddress = u"https://quenda.example.org";

uint32_t SavedErrorMode = 0;

// The class name of a standard library exception, as the compiler names
// its type.
Text StandardClassName(const std::exception& e) {
  const char* name = typeid(e).name();
#if defined(__GNUC__)
  int status = 0;
  char* demangled = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  if (status == 0 && demangled != nullptr) {
    Text result = Utf8ToText(demangled);
    std::free(demangled);
    return result;
  }
#endif
  return Utf8ToText(name);
}

void ReportException(TextView class_name, TextView message) {
  platform::AlertBeep();
  WriteLine(u"");
  WriteLine(Text(class_name) + u": " + Text(message));
}

// The end of the process: the output channel gives its last bytes to files
// and pipes. A failure there can no longer be reported.
int EndProcess(int exit_code) {
  CloseOutputChannel();
  return exit_code;
}

}  // namespace

void RestoreErrorMode() { platform::SwapErrorMode(SavedErrorMode); }

Text ProgramFileName() { return FileNamePart(platform::ModuleFileName()); }

void ShowProgramHeader(TextView Years, TextView Version) {
  WriteLine(Format(u"%s %s (%s)", {ProgramFileName(), Version, AsciiText(QUENDA_BUILD_TAG)}));
  WriteLine(Format(kRightsNotice, {Years}));
  WriteLine(Format(kContactLine, {kMailAddress, kWebAddress}));
}

void ResetJob() {
  JobState = TJobState{};
  WriteLine(u"");
  ShowProgramHeader(kYearsText, kVersionText);
  WriteLine(u"");
}

int RunMainSequence() {
  try {
    try {
      SavedErrorMode = platform::SwapErrorMode(platform::kSemFailCriticalErrors);
      std::atexit(RestoreErrorMode);
      ResetJob();
      if (EvaluateArguments()) RunCopy();
    } catch (const Exception& e) {
      ReportException(e.ClassName(), e.Message());
    } catch (const std::exception& e) {
      ReportException(StandardClassName(e), Utf8ToText(e.what()));
    }
  } catch (const Exception& e) {
    // The report itself could not be written: nothing is left to tell the
    // user on standard output.
    platform::WriteStandardError(u"Unbehandelte Ausnahme " + e.ClassName() + u": " + e.Message());
    return EndProcess(1);
  } catch (const std::exception& e) {
    platform::WriteStandardError(u"Unbehandelte Ausnahme " + StandardClassName(e) + u": " +
                                 Utf8ToText(e.what()));
    return EndProcess(1);
  } catch (...) {
    platform::WriteStandardError(u"Unbehandelte Ausnahme unbekannten Typs");
    return EndProcess(1);
  }
  return EndProcess(0);
}

}  // namespace quenda
