// How the data a run writes reach the disk on Windows (durable_writes.h).
// Each copy is flushed (FlushFileBuffers) by the thread that copied it,
// before it takes its name. At the end of the run each local volume written
// to is flushed as a whole (its names and times), where the rights allow
// it (an administrator's); otherwise the flushes of the files stand.
#include "platform/durable_writes.h"

#include <windows.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/win32/held_folders.h"
#include "platform/win32/win32_util.h"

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

// The local volumes written to ("\\.\C:"), for their flush at the end.
struct Volumes {
  std::mutex mutex;
  std::vector<std::wstring> devices;
};

Volumes& TheVolumes() {
  static Volumes* const volumes = new Volumes();
  return *volumes;
}

// Notes the volume of folder, once per folder a thread writes to in turn.
void NoteVolume(TextView folder) {
  thread_local std::wstring last;
  std::wstring wide = win32::Wide(folder);
  if (wide == last) return;
  last = wide;
  wchar_t root[MAX_PATH + 1] = {};
  if (!GetVolumePathNameW(win32::FullPath(wide).c_str(), root, MAX_PATH)) return;
  // A drive letter's own volume only: a share or a mounted folder is
  // flushed by its files.
  if (root[0] == 0 || root[1] != L':' || root[2] != L'\\' || root[3] != 0) return;
  if (GetDriveTypeW(root) != DRIVE_FIXED && GetDriveTypeW(root) != DRIVE_REMOVABLE) return;
  const std::wstring device = std::wstring(L"\\\\.\\") + root[0] + L":";
  Volumes& volumes = TheVolumes();
  std::lock_guard<std::mutex> lock(volumes.mutex);
  for (const std::wstring& known : volumes.devices) {
    if (known == device) return;
  }
  volumes.devices.push_back(device);
}

}  // namespace

DurableWay WayToDisk(FileStream&, TextView folder) {
  NoteVolume(folder);
  return DurableWay::kEachFile;
}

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

void AskDurable(DurableTicket) {}

uint32_t WaitDurable(DurableTicket) { return kErrSuccess; }

bool IsDurable(DurableTicket) { return true; }

uint32_t MakeWrittenDurable() {
  std::vector<std::wstring> devices;
  {
    Volumes& volumes = TheVolumes();
    std::lock_guard<std::mutex> lock(volumes.mutex);
    devices = volumes.devices;
  }
  uint32_t result = kErrSuccess;
  for (const std::wstring& device : devices) {
    const HANDLE volume = CreateFileW(device.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
    // Without the rights for it, the flushes of the files stand.
    if (volume == INVALID_HANDLE_VALUE) continue;
    if (!FlushFileBuffers(volume)) {
      // Only a device that failed the writes is a failure; a volume that
      // refuses the flush as such has had its files flushed.
      const DWORD error = GetLastError();
      if (error == ERROR_WRITE_FAULT || error == ERROR_CRC || error == ERROR_IO_DEVICE || error == ERROR_NOT_READY ||
          error == ERROR_DEV_NOT_EXIST) {
        result = kErrNotDurable;
      }
    }
    CloseHandle(volume);
  }
  return result;
}

bool DurableWritesPending() {
  Volumes& volumes = TheVolumes();
  std::lock_guard<std::mutex> lock(volumes.mutex);
  return !volumes.devices.empty();
}

bool TimeOnceDurable(FileStream&, const FileTime&, DurableTicket) { return false; }

bool StandInTime(const FileTime&, FileTime&) { return false; }

}  // namespace quenda::platform
