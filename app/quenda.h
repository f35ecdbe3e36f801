// The copy job: program frame, argument evaluation, help, copy run, folder
// copy and file copy.
#pragma once

#include <cstdint>

#include "app/job_state.h"
#include "common/text.h"

namespace quenda {

// Program frame.
extern const char16_t* const kVersionText;   // "V1.03"
extern const char16_t* const kYearsText;     // "2009-2019"
// The main sequence inside its exception guard; answers the exit code.
int RunMainSequence();
void ResetJob();
void ShowProgramHeader(TextView Years, TextView Version);
void RestoreErrorMode();
// File name of the running program file, extension included.
Text ProgramFileName();

// Argument evaluation and folder checks.
bool EvaluateArguments();
bool CheckFolder(bool Source);

// Help screen.
void ShowHelp(bool Beep);
void HelpLine(TextView text);

// Copy run.
void RunCopy();
void WalkTree(const Text& Folder);
Text GroupThousands(int32_t Count);

// Folder copy.
void CopyFolderFiles(const Text& Folder);

// File copy.
bool CopyOneFile(const Text& SourcePath, Text& TargetPath, bool& FileError);
void MakeUniqueName(Text& TargetPath);

}  // namespace quenda
