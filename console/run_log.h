// The run's log (/L:datei, /L+:datei): every line of standard output and
// every line of standard error that is no copy of one (the reasons, the
// waits, the warnings), in the order they happened, between a head with
// the start time and the command line and a foot with the end time and the
// exit status. UTF-8 on every platform (with a BOM at the start of a new
// file on Windows), each line written as it ends, so that a run that
// crashes leaves what happened until then; made durable at the end. What
// shows only on a console (progress, a letter field in place, a line being
// edited) never reaches it: the log holds what a redirected output holds.
#pragma once

#include <cstdint>

#include "common/text.h"

namespace quenda {

// Until the log is opened or known to be none, what standard output gets
// is held for it: the lines before the arguments are read go into it too.
// Opens the log at path (appending with append); the head and what was
// held go first. 0 or the system error code.
uint32_t OpenRunLog(TextView path, bool append);
// The run keeps no log: nothing more is held for one.
void NoRunLog();

// Text written to standard output, with CR LF line ends.
void LogOutput(TextView text);
// A line written to standard error.
void LogErrorLine(TextView text);

// The foot, then the log made durable and closed. 0 when every line
// reached the log, otherwise the system error code of the first that did
// not. Answers 0 when no log is kept.
uint32_t CloseRunLog(int exit_status);
// The log's path, for a message about it.
Text RunLogPath();

}  // namespace quenda
