#include <cstdlib>
#include <exception>
#include <memory>
#include <new>
#include <typeinfo>

#if defined(__GNUC__)
#include <cxxabi.h>
#endif

#include "app/program.h"

#include "app/arguments.h"
#include "app/copy_job.h"
#include "app/copy_runner.h"
#include "app/exit_status.h"
#include "app/help.h"
#include "app/run_progress.h"
#include "app/file_system.h"
#include "app/share_wait.h"
#include "app/share_wait_lines.h"
#include "app/share_waiting_file_system.h"
#include "console/console.h"
#include "console/run_log.h"
#include "common/exceptions.h"
#include "platform/run_folders.h"
#include "platform/disk_kind.h"
#include "platform/end_request.h"
#include "platform/open_file_limit.h"
#include "platform/threads.h"
#include "platform/run_folders.h"
#include "platform/share_errors.h"
#include "platform/standard_error.h"
#include "system/error_texts.h"
#include "platform/sound.h"
#include "quenda_version.h"

#ifndef QUENDA_BUILD_TAG
#define QUENDA_BUILD_TAG "native"
#endif

namespace quenda {

const char16_t* const kVersionText = u"V" QUENDA_VERSION_TEXT;
const char16_t* const kYearsText = u"2009-2019";

namespace {

const char16_t* const kRightsNotice = u"Copyright (C) Quenda-Team %s";
const char16_t* const kContactLine = u"    E-Mail: %s, Internet: %s";
const char16_t* const kMailAddress = u"quenda@example.org";
const char16_t* const kWebAddress = u"https://quenda.example.org";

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
  WriteMessageLine(Text(class_name) + u": " + Text(message));
}

// Said on standard error when standard output can no longer be written.
void ReportOutputLost(uint32_t error) {
  WriteErrorLine(Format(u"Die Ausgabe konnte nicht mehr geschrieben werden (%s), der Lauf wurde beendet!",
                        {OutputReasonText(error)}));
}

// The end of the process: the output channel gives its last bytes to files
// and pipes; when they cannot be written, the user hears of it there.
int EndProcess(ExitStatus status) {
  const uint32_t error = CloseOutputChannel();
  if (error != 0 && status != ExitStatus::kOutputLost) {
    ReportOutputLost(error);
    status = ExitStatus::kOutputLost;
  }
  // A log that does not hold the whole run is a failure the user hears of;
  // a run that went well ends as failed.
  if (const uint32_t log_error = CloseRunLog(static_cast<int>(status)); log_error != 0) {
    WriteErrorLine(Format(u"Das Protokoll \"%s\" konnte nicht vollständig geschrieben werden (%s)!",
                          {RunLogPath(), ReasonText(log_error)}));
    if (status == ExitStatus::kDone) status = ExitStatus::kFailed;
  }
  return static_cast<int>(status);
}

}  // namespace

void ShowProgramHeader(TextView years, TextView version) {
  WriteLine(Format(u"%s %s (%s)", {ProgramFileName(), version, AsciiText(QUENDA_BUILD_TAG)}));
  WriteLine(Format(kRightsNotice, {years}));
  WriteLine(Format(kContactLine, {kMailAddress, kWebAddress}));
}

void ResetJob() {
  WriteLine(u"");
  ShowProgramHeader(kYearsText, kVersionText);
  WriteLine(u"");
}

namespace {

// The main sequence and its guard; answers the exit status.
ExitStatus GuardedMainSequence() {
  try {
    try {
      if (AskedForVersion()) {
        WriteLine(Format(u"%s %s (%s)", {ProgramFileName(), kVersionText, AsciiText(QUENDA_BUILD_TAG)}));
        return ExitStatus::kDone;
      }
      ResetJob();
      CopyOptions options;
      ExitStatus status = ExitStatus::kDone;
      if (!EvaluateArguments(options, status)) return status;
      // Only the two folders are reached by the paths given; everything
      // below them from their handles, until the run is over.
      platform::HoldRunFolders(options.SourceRoot(), options.target_root);
      struct RunFoldersHeld {
        ~RunFoldersHeld() { platform::LetRunFoldersGo(); }
      } run_folders_held;
      // One copy at a time with nothing to show and no key to hear: the
      // copies run on this thread.
      Text warning;
      const char* jobs_setting = std::getenv("QUENDA_JOBS");
      const size_t jobs = CopyJobsWanted(jobs_setting, &warning, platform::OnRemoteFileSystem(options.target_root));
      if (!warning.empty()) WriteErrorLine(warning);
      const bool inline_copies = jobs == 1 && ConsoleState.Redirected && !KeysFromConsole();
      // Large files go one at a time onto a disk that seeks, side by side
      // elsewhere.
      const size_t large_at_once = platform::SeeksBetweenFiles(options.target_root) ? 1 : jobs;
      ShareWaitLines wait_lines;
      ShareGate gate(int64_t{options.share_wait_seconds} * 1000, SteadyWaitClock(), wait_lines.Report());
      ShareWaitingFileSystem file_system(RealFileSystem(), gate);
      // The runner outlives the job: the job, on every way out, waits for
      // the copies it started before it goes.
      const std::unique_ptr<CopyRunner> runner = inline_copies
                                                     ? MakeInlineRunner(file_system, platform::EndRequested)
                                                     : MakeThreadRunner(file_system, jobs, {}, platform::OpenFileLimit(),
                                                                        platform::UsableProcessors(), large_at_once);
      CopyJob job(options, file_system, *runner, platform::EndRequested);
      // During the run, Ctrl+C and the other requests to end it end it as
      // Escape does.
      platform::HearEndRequests(true);
      {
        // The progress of the whole run in the console's title.
        const RunProgress progress(options);
        job.RunCopy();
      }
      platform::HearEndRequests(false);
      wait_lines.Flush();
      if (const uint32_t lost = job.OutputLost(); lost != 0) {
        ReportOutputLost(lost);
        return ExitStatus::kOutputLost;
      }
      // A run that gave up waiting for a share has failed.
      if (job.ShareGivenUp()) return ExitStatus::kFailed;
      const ExitStatus ended = StatusOfRun(job.Totals(), job.Cancelled());
      // Data not made durable are a failure of the run.
      return ended == ExitStatus::kDone && job.NotDurable() != 0 ? ExitStatus::kFailed : ended;
    } catch (const EInOutError& e) {
      // Standard output failed outside the copy run (a question, the help):
      // no report can go there.
      ReportOutputLost(e.ErrorCode());
      return ExitStatus::kOutputLost;
    } catch (const Exception& e) {
      ReportException(e.ClassName(), e.Message());
    } catch (const std::exception& e) {
      ReportException(StandardClassName(e), Utf8ToText(e.what()));
    }
  } catch (const Exception& e) {
    // The report itself could not be written: nothing is left to tell the
    // user on standard output.
    platform::WriteStandardError(u"Unbehandelte Ausnahme " + e.ClassName() + u": " + e.Message());
  } catch (const std::exception& e) {
    platform::WriteStandardError(u"Unbehandelte Ausnahme " + StandardClassName(e) + u": " +
                                 Utf8ToText(e.what()));
  } catch (...) {
    platform::WriteStandardError(u"Unbehandelte Ausnahme unbekannten Typs");
  }
  return ExitStatus::kUnexpected;
}

}  // namespace

int RunMainSequence() { return EndProcess(GuardedMainSequence()); }

}  // namespace quenda
