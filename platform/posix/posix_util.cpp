#include "platform/posix/posix_util.h"
#include "platform/posix/run_folders.h"

#include <unistd.h>

#include <cerrno>

#include "platform/errors.h"
#include "platform/attributes.h"

namespace quenda::platform::posix {

void ToSystemPath(TextView path, std::string& bytes) {
  // Most paths are plain ASCII: byte for byte, in a loop without an early
  // exit that the compiler does many characters at a time.
  if (IsAscii(path)) {
    bytes.resize(path.size());
    // The bytes are no part of the path: the compiler may convert many
    // units at a time.
    char* __restrict out = bytes.data();
    const char16_t* __restrict in = path.data();
    for (size_t i = 0; i < path.size(); ++i) out[i] = in[i] == u'\\' ? '/' : static_cast<char>(in[i]);
    return;
  }
  Text copy(path);
  for (char16_t& c : copy) {
    if (c == u'\\') c = u'/';
  }
  bytes = TextToUtf8(copy);
}

std::string ToSystemPath(TextView path) {
  std::string bytes;
  ToSystemPath(path, bytes);
  return bytes;
}

// A backslash inside a system name is escaped while decoding, before "/" becomes "\", so it is not
// mistaken for a delimiter.
Text FromSystemPath(std::string_view path) {
  Text text = Utf8ToText(path, /*backslash_is_escaped=*/true);
  for (char16_t& c : text) {
    if (c == u'/') c = u'\\';
  }
  return text;
}

Text FromSystemName(std::string_view name) { return Utf8ToText(name, /*backslash_is_escaped=*/true); }

void FromSystemName(std::string_view system_name, Text& name) {
  Utf8ToText(system_name, name, /*backslash_is_escaped=*/true);
}

// A leading dot means hidden, as in ".profile"; "." and ".." are folder references and stay
// visible.
uint32_t KindAttributes(bool is_folder, TextView name) {
  uint32_t attributes = is_folder ? kAttrDirectory : kAttrArchive;
  if (!name.empty() && name.front() == u'.' && name != u"." && name != u"..") attributes |= kAttrHidden;
  return attributes;
}

uint32_t AttributesOf(const struct stat& info, TextView name) {
  // Type and permission bits both go up: a plain file of mode 0644 has st_mode 0x81A4 and gives
  // 0x81A40000 before the flags. The type bits keep the upper half nonzero even for mode 000.
  uint32_t attributes = static_cast<uint32_t>(info.st_mode & 0177777) << 16;
  if ((info.st_mode & S_IWUSR) == 0) attributes |= kAttrReadOnly;
  return attributes | KindAttributes(S_ISDIR(info.st_mode), name);
}

// write may take fewer bytes than asked, so the loop goes on from what was taken. *done holds the
// bytes written on failure too; size 0 succeeds without a call.
uint32_t WriteAll(int fd, const char* data, size_t size, size_t* done) {
  size_t written = 0;
  uint32_t result = kErrSuccess;
  while (written < size) {
    const ssize_t n = write(fd, data + written, size - written);
    if (n < 0) {
      // A signal came before any byte was taken: the same piece is tried again.
      if (errno == EINTR) continue;
      result = MapErrno(errno);
      break;
    }
    if (n == 0) {
      result = kErrDiskFull;  // nothing taken: no room left
      break;
    }
    written += static_cast<size_t>(n);
  }
  if (done != nullptr) *done = written;
  return result;
}

uint32_t MapErrno(int error_number) {
  switch (error_number) {
    case 0: return kErrSuccess;
    case ENOENT: return kErrFileNotFound;
    case ENOTDIR: return kErrPathNotFound;
    case EMFILE:
    case ENFILE: return kErrTooManyOpenFiles;
    case EACCES:
    case EPERM: return kErrAccessDenied;
    case EROFS: return kErrWriteProtect;
    case EBADF: return kErrInvalidHandle;
    case ENOSPC:
    case EDQUOT: return kErrDiskFull;
    case EPIPE: return kErrBrokenPipe;
    case EEXIST: return kErrAlreadyExists;
    case ENAMETOOLONG: return kErrFilenameTooLong;
    case EISDIR: return kErrAccessDenied;
    case ELOOP: return kErrCantResolveFilename;
    case ENOTEMPTY: return kErrDirNotEmpty;
    case EINVAL: return kErrInvalidParameter;
    case EBUSY:
    case ETXTBSY: return kErrSharingViolation;
    case EOPNOTSUPP:
    case EXDEV: return kErrNotSupported;
    case ENXIO:
    case ENODEV: return kErrNotReady;
    case EIO: return kErrGenFailure;
    case EILSEQ: return kErrInvalidName;  // a name that is no UTF-8 where the file system wants it
    // A share whose server does not answer.
    case ENOTCONN: return kErrNetnameDeleted;
    case ECONNRESET:
    case ECONNABORTED: return kErrConnectionAborted;
    case EHOSTDOWN:
    case EHOSTUNREACH: return kErrHostUnreachable;
    case ENETDOWN:
    case ENETUNREACH: return kErrNetworkUnreachable;
    case ETIMEDOUT: return kErrSemTimeout;
    case ESTALE: return kErrUnexpNetErr;
    case ENOMEM: return kErrNotEnoughMemory;
    case EAGAIN: return kErrBusy;  // a kernel file with nothing to read now (/proc/kmsg)
    case EFBIG: return kErrFileTooLarge;
    case ENOSYS: return kErrNotSupported;
    case kFolderReplacedErrno: return kErrFolderReplaced;
    default: return kErrPosixOnly | static_cast<uint32_t>(error_number);
  }
}

mode_t ModeForAttributes(mode_t current, uint32_t attributes) {
  const mode_t permissions = current & 07777;
  mode_t wanted = static_cast<mode_t>(attributes >> 16) & 07777;
  // An empty upper half means flags alone: just the owner's write bit changes, so a read-only file
  // of 0664 becomes 0464, and without the flag 0444 becomes 0644.
  if ((attributes >> 16) == 0) {
    const bool read_only = attributes != 0 && (attributes & kAttrReadOnly) != 0;
    wanted = read_only ? (permissions & ~static_cast<mode_t>(S_IWUSR)) : (permissions | S_IWUSR);
  }
  // A folder's read-only flag does not stop files being made in it on
  // Windows: a folder written by the flags alone keeps its owner's access.
  // Permission bits given are set exactly.
  if (S_ISDIR(current) && (attributes >> 16) == 0) wanted |= S_IRWXU;
  return wanted;
}

// Null when none of these locales is installed; the search is not repeated.
locale_t Utf8Locale() {
  static const locale_t locale = [] {
    for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8", "de_DE.UTF-8"}) {
      const locale_t found = newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(nullptr));
      if (found != static_cast<locale_t>(nullptr)) return found;
    }
    return static_cast<locale_t>(nullptr);
  }();
  return locale;
}

}  // namespace quenda::platform::posix
