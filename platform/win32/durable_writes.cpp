// How the data a run writes reach the disk on Windows (durable_writes.h).
// Each copy is flushed (FlushFileBuffers) by the thread that copied it,
// before it takes its name: a flush of the whole volume needs rights a user
// rarely has, and one file's flush writes only that file.
#include "platform/durable_writes.h"

#include <windows.h>

#include "platform/errors.h"
#include "platform/win32/held_folders.h"

namespace quenda::platform {

namespace {

uint32_t Flushed(HANDLE handle) {
  if (FlushFileBuffers(handle)) return kErrSuccess;
  const DWORD error = GetLastError();
  if (error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL) return error;
  // A device or share that keeps nothing to flush.
  if (error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED) return kErrSuccess;
  return kErrNotDurable;
}

}  // namespace

DurableWay WayToDisk(FileStream&, TextView) { return DurableWay::kEachFile; }

uint32_t FlushFile(FileStream& stream, TextView path) {
  if (stream.IsOpen()) return Flushed(reinterpret_cast<HANDLE>(stream.NativeHandle()));
  // The system's copy engine wrote the file and let it go: it is opened
  // again for its flush.
  if (path.empty()) return kErrSuccess;
  HANDLE opened = INVALID_HANDLE_VALUE;
  const uint32_t error = win32::OpenExisting(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                             FILE_FLAG_OPEN_REPARSE_POINT, opened);
  if (error != kErrSuccess) return error == ERROR_ACCESS_DENIED ? kErrSuccess : error;
  const uint32_t flushed = Flushed(opened);
  CloseHandle(opened);
  return flushed;
}

DurableTicket DataWritten() { return 0; }

DurableTicket TicketOfWrittenData(TextView) { return 0; }

uint32_t WaitDurable(DurableTicket) { return kErrSuccess; }

uint32_t MakeWrittenDurable() { return kErrSuccess; }

bool DurableWritesPending() { return false; }

bool TimeOnceDurable(FileStream&, const FileTime&, DurableTicket) { return false; }

bool StandInTime(const FileTime&, FileTime&) { return false; }

}  // namespace quenda::platform
