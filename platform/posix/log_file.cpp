/*
 * Holds one log file open through handle_, negative while closed. Open closes any earlier file
 * first and stores the new descriptor only after its checks, so a failed Open leaves the log
 * closed. Write and Sync then answer the mapped EBADF.
 */
#include "platform/log_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "platform/posix/posix_util.h"

namespace quenda::platform {

LogFile::~LogFile() { Close(); }

uint32_t LogFile::Open(TextView path, bool keep) {
  Close();
  const std::string where = posix::ToSystemPath(path);
  // O_APPEND puts each write at the file's current end, even after another process has added to
  // it.
  const int flags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY | (keep ? 0 : O_TRUNC);
  const int fd = open(where.c_str(), flags, 0666);
  if (fd < 0) return posix::MapErrno(errno);
  struct stat about{};
  // A log is a file: a pipe or a device would take the lines, but never
  // keep them.
  if (fstat(fd, &about) != 0 || !S_ISREG(about.st_mode)) {
    const int error = errno;
    close(fd);
    return posix::MapErrno(error != 0 ? error : EINVAL);
  }
  // Without keep, O_TRUNC has just emptied the file, so this is true.
  was_empty_ = about.st_size == 0;
  handle_ = fd;
  return 0;
}

uint32_t LogFile::Write(std::string_view bytes) {
  if (handle_ < 0) return posix::MapErrno(EBADF);
  return posix::WriteAll(static_cast<int>(handle_), bytes.data(), bytes.size());
}

uint32_t LogFile::Sync() {
  if (handle_ < 0) return posix::MapErrno(EBADF);
  return fsync(static_cast<int>(handle_)) == 0 ? 0 : posix::MapErrno(errno);
}

void LogFile::Close() {
  if (handle_ >= 0) close(static_cast<int>(handle_));
  handle_ = -1;
}

Text LocalTimeText() {
  const std::time_t now = std::time(nullptr);
  struct tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return AsciiText(text);
}

}  // namespace quenda::platform
