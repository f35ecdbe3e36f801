// System error codes, in the Windows numbering that the rest of the program
// speaks. The POSIX layer maps errno values onto them.
#pragma once

#include <cstdint>

namespace quenda::platform {

constexpr uint32_t kErrSuccess = 0;
constexpr uint32_t kErrFileNotFound = 2;
constexpr uint32_t kErrPathNotFound = 3;
constexpr uint32_t kErrTooManyOpenFiles = 4;
constexpr uint32_t kErrAccessDenied = 5;
constexpr uint32_t kErrInvalidHandle = 6;
constexpr uint32_t kErrNotEnoughMemory = 8;
constexpr uint32_t kErrWriteProtect = 19;
constexpr uint32_t kErrNotReady = 21;
constexpr uint32_t kErrGenFailure = 31;
constexpr uint32_t kErrSharingViolation = 32;
constexpr uint32_t kErrLockViolation = 33;
constexpr uint32_t kErrHandleEof = 38;
constexpr uint32_t kErrHandleDiskFull = 39;
constexpr uint32_t kErrNotSupported = 50;
constexpr uint32_t kErrBadNetPath = 53;
// A share or network drive that does not answer.
constexpr uint32_t kErrUnexpNetErr = 59;
constexpr uint32_t kErrNetnameDeleted = 64;
constexpr uint32_t kErrSemTimeout = 121;
constexpr uint32_t kErrNetworkUnreachable = 1231;
constexpr uint32_t kErrHostUnreachable = 1232;
constexpr uint32_t kErrConnectionAborted = 1236;
constexpr uint32_t kErrBadNetName = 67;
constexpr uint32_t kErrFileExists = 80;
constexpr uint32_t kErrInvalidParameter = 87;
constexpr uint32_t kErrBrokenPipe = 109;
constexpr uint32_t kErrDiskFull = 112;
constexpr uint32_t kErrInvalidName = 123;
constexpr uint32_t kErrDirNotEmpty = 145;
constexpr uint32_t kErrBadPathname = 161;
constexpr uint32_t kErrAlreadyExists = 183;
constexpr uint32_t kErrFilenameTooLong = 206;
constexpr uint32_t kErrBadFileType = 222;
constexpr uint32_t kErrNoData = 232;
constexpr uint32_t kErrPipeNotConnected = 233;
constexpr uint32_t kErrDirectory = 267;
constexpr uint32_t kErrRequestAborted = 1235;
constexpr uint32_t kErrDiskQuotaExceeded = 1295;
constexpr uint32_t kErrCantResolveFilename = 1921;
constexpr uint32_t kErrBusy = 170;
constexpr uint32_t kErrFileTooLarge = 223;
// A folder below the run's folders (the file's own, or one on the way to
// it) that is no longer what the run found or made there: a link or another
// kind of entry stands at its name now. Nothing is read or written where it
// leads. No system code says this: the program's own.
constexpr uint32_t kErrFolderReplaced = 0x10000001;
// The same for a file the listing showed as a plain file.
constexpr uint32_t kErrFileReplaced = 0x10000002;
// A named pipe, a socket or a device onto a file system that can make
// none (FAT, exFAT, NTFS through FUSE, many shares).
constexpr uint32_t kErrNoSpecialFiles = 0x10000003;
// The target took a file's data but could not make them durable: its flush
// or the sync of its file system failed.
constexpr uint32_t kErrNotDurable = 0x10000004;
// A copy read back from the target holds other data than its source, also
// when made once more.
constexpr uint32_t kErrProofFailed = 0x10000005;
// A POSIX error without a code of the same meaning: this bit with the errno.
constexpr uint32_t kErrPosixOnly = 0x20000000;
// Marks an error met on the source (its open or a read of it), so that its
// reason names the source and not the target.
constexpr uint32_t kErrOnSource = 0x40000000;
constexpr uint32_t OnSource(uint32_t error) {
  return error == kErrSuccess || error == kErrRequestAborted ? error : error | kErrOnSource;
}
// Channel states of the standard text channels.
constexpr uint32_t kErrFileNotOpenForOutput = 105;

}  // namespace quenda::platform
