// The lock of a temporary file on Windows. The stream that writes the file
// lets it be deleted (the cleanup at Ctrl+C removes it while it is open),
// and the system's copy engine opens it again by its name: a second handle
// without delete sharing would refuse both. So no file is locked here, and
// none is ever taken for left behind.
#include "platform/temp_file_lock.h"

#include "platform/errors.h"

namespace quenda::platform {

TempFileLock::~TempFileLock() { Release(); }

void TempFileLock::Hold(TextView /*path*/) {}

void TempFileLock::HoldOpen(TextView /*path*/, std::intptr_t /*stream*/) {}

void TempFileLock::BeforeMove() {}

void TempFileLock::Release() { handle_ = -1; }

uint32_t RemoveUnheldTempFile(TextView /*path*/) { return kErrSharingViolation; }

}  // namespace quenda::platform
