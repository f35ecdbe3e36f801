// A pass-through FUSE file system that waits a fixed time in every call,
// as a file server over a network would: the target for workload (d) of
// bench.py, where every file operation costs a round trip.
//
//   slowfs BACKING MOUNTPOINT [--delay=SECONDS] [--counts=FILE] [FUSE options]
//
// Mirrors the folder BACKING at MOUNTPOINT. Every request that reaches the
// process (lookup, create, write, setattr, rename, release, getxattr, ...)
// sleeps for the delay first (default 1 ms), in its own thread, so that the
// requests of several copies under way overlap their waits, as they do on a
// real share. The kernel keeps names and attributes for libfuse's default of
// one second; a name that does not exist is not kept, so every test for a
// missing target costs a round trip. Lookups in one folder run in parallel
// (libfuse 3); creating, renaming and removing names in one folder are
// serialised by the kernel's lock on that folder, as on any Linux mount.
//
// With --counts=FILE the calls served so far, one kind per line, are written
// to FILE whenever FILE.want appears (which is then removed), and at the end.
//
// Written against Debian's libfuse3-dev; bench/bench.py builds and mounts it.

#define FUSE_USE_VERSION 35
#define _GNU_SOURCE

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <pthread.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

enum {
  kGetattr, kAccess, kReadlink, kMkdir, kUnlink, kRmdir, kSymlink, kRename, kLink, kChmod, kChown,
  kTruncate, kOpen, kCreate, kRead, kWrite, kStatfs, kFlush, kRelease, kFsync, kOpendir, kReaddir,
  kReleasedir, kUtimens, kSetxattr, kGetxattr, kListxattr, kRemovexattr, kKinds
};
static const char* const kNames[kKinds] = {
    "getattr", "access", "readlink", "mkdir", "unlink", "rmdir", "symlink", "rename", "link", "chmod",
    "chown", "truncate", "open", "create", "read", "write", "statfs", "flush", "release", "fsync",
    "opendir", "readdir", "releasedir", "utimens", "setxattr", "getxattr", "listxattr", "removexattr"};

static struct {
  char* backing;  // absolute path of the mirrored folder
  int backing_fd;
  struct timespec delay;
  char* counts;
  unsigned long calls[kKinds];
} state;

struct options {
  double delay;
  char* counts;
};
static const struct fuse_opt kOptions[] = {
    {"--delay=%lf", offsetof(struct options, delay), 0},
    {"--counts=%s", offsetof(struct options, counts), 0},
    FUSE_OPT_END};

// libfuse's path API follows a successful create, mkdir, symlink, link and
// every change of attributes with a getattr of its own, in the same thread
// and for the same request: that one is no round trip of its own.
static __thread int attributes_follow;

// Counts the call and waits the round trip.
static void Call(int kind) {
  if (kind == kGetattr && attributes_follow) {
    attributes_follow = 0;
    return;
  }
  attributes_follow = 0;
  __atomic_fetch_add(&state.calls[kind], 1, __ATOMIC_RELAXED);
  struct timespec left = state.delay;
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

// The path below the backing folder, for the *at calls: "." for the root.
static const char* Rel(const char* path) {
  while (*path == '/') ++path;
  return *path ? path : ".";
}

// The full backing path, for the calls that have no *at form.
static void Full(char* out, size_t size, const char* path) { snprintf(out, size, "%s%s", state.backing, path); }

static int Result(int value) { return value < 0 ? -errno : value; }

// The same, for a call that libfuse follows with a getattr when it succeeds.
static int Answered(int value) {
  if (value < 0) return -errno;
  attributes_follow = 1;
  return value;
}

static void* Init(struct fuse_conn_info* connection, struct fuse_config* config) {
  (void)connection;
  config->use_ino = 0;
  config->nullpath_ok = 0;
  return NULL;
}

static int Getattr(const char* path, struct stat* info, struct fuse_file_info* file) {
  Call(kGetattr);
  if (file) return Result(fstat((int)file->fh, info));
  return Result(fstatat(state.backing_fd, Rel(path), info, AT_SYMLINK_NOFOLLOW));
}

static int Access(const char* path, int mask) {
  Call(kAccess);
  return Result(faccessat(state.backing_fd, Rel(path), mask, 0));
}

static int Readlink(const char* path, char* buffer, size_t size) {
  Call(kReadlink);
  const ssize_t length = readlinkat(state.backing_fd, Rel(path), buffer, size - 1);
  if (length < 0) return -errno;
  buffer[length] = '\0';
  return 0;
}

static int Mkdir(const char* path, mode_t mode) {
  Call(kMkdir);
  return Answered(mkdirat(state.backing_fd, Rel(path), mode));
}

static int Unlink(const char* path) {
  Call(kUnlink);
  return Result(unlinkat(state.backing_fd, Rel(path), 0));
}

static int Rmdir(const char* path) {
  Call(kRmdir);
  return Result(unlinkat(state.backing_fd, Rel(path), AT_REMOVEDIR));
}

static int Symlink(const char* target, const char* path) {
  Call(kSymlink);
  return Answered(symlinkat(target, state.backing_fd, Rel(path)));
}

static int Rename(const char* from, const char* to, unsigned int flags) {
  Call(kRename);
  return Result(renameat2(state.backing_fd, Rel(from), state.backing_fd, Rel(to), flags));
}

static int Link(const char* from, const char* to) {
  Call(kLink);
  return Answered(linkat(state.backing_fd, Rel(from), state.backing_fd, Rel(to), 0));
}

static int Chmod(const char* path, mode_t mode, struct fuse_file_info* file) {
  Call(kChmod);
  if (file) return Answered(fchmod((int)file->fh, mode));
  return Answered(fchmodat(state.backing_fd, Rel(path), mode, 0));
}

static int Chown(const char* path, uid_t uid, gid_t gid, struct fuse_file_info* file) {
  Call(kChown);
  if (file) return Answered(fchown((int)file->fh, uid, gid));
  return Answered(fchownat(state.backing_fd, Rel(path), uid, gid, AT_SYMLINK_NOFOLLOW));
}

static int Truncate(const char* path, off_t size, struct fuse_file_info* file) {
  Call(kTruncate);
  if (file) return Answered(ftruncate((int)file->fh, size));
  char full[4096];
  Full(full, sizeof full, path);
  return Answered(truncate(full, size));
}

static int Open(const char* path, struct fuse_file_info* file) {
  Call(kOpen);
  const int fd = openat(state.backing_fd, Rel(path), file->flags & ~O_NOFOLLOW);
  if (fd < 0) return -errno;
  file->fh = (uint64_t)fd;
  return 0;
}

static int Create(const char* path, mode_t mode, struct fuse_file_info* file) {
  Call(kCreate);
  const int fd = openat(state.backing_fd, Rel(path), file->flags, mode);
  if (fd < 0) return -errno;
  file->fh = (uint64_t)fd;
  attributes_follow = 1;
  return 0;
}

static int Read(const char* path, char* buffer, size_t size, off_t offset, struct fuse_file_info* file) {
  (void)path;
  Call(kRead);
  return Result((int)pread((int)file->fh, buffer, size, offset));
}

static int Write(const char* path, const char* buffer, size_t size, off_t offset, struct fuse_file_info* file) {
  (void)path;
  Call(kWrite);
  return Result((int)pwrite((int)file->fh, buffer, size, offset));
}

static int Statfs(const char* path, struct statvfs* info) {
  (void)path;
  Call(kStatfs);
  return Result(fstatvfs(state.backing_fd, info));
}

static int Flush(const char* path, struct fuse_file_info* file) {
  (void)path;
  (void)file;
  Call(kFlush);
  return 0;
}

static int Release(const char* path, struct fuse_file_info* file) {
  (void)path;
  Call(kRelease);
  close((int)file->fh);
  return 0;
}

static int Fsync(const char* path, int data_only, struct fuse_file_info* file) {
  (void)path;
  Call(kFsync);
  return Result(data_only ? fdatasync((int)file->fh) : fsync((int)file->fh));
}

static int Opendir(const char* path, struct fuse_file_info* file) {
  Call(kOpendir);
  const int fd = openat(state.backing_fd, Rel(path), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return -errno;
  DIR* folder = fdopendir(fd);
  if (!folder) {
    const int error = errno;
    close(fd);
    return -error;
  }
  file->fh = (uint64_t)(uintptr_t)folder;
  return 0;
}

static int Readdir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t offset, struct fuse_file_info* file,
                   enum fuse_readdir_flags flags) {
  (void)path;
  (void)offset;
  (void)flags;
  Call(kReaddir);
  DIR* folder = (DIR*)(uintptr_t)file->fh;
  rewinddir(folder);
  for (struct dirent* entry; (entry = readdir(folder)) != NULL;) {
    struct stat info;
    memset(&info, 0, sizeof info);
    info.st_ino = entry->d_ino;
    info.st_mode = (mode_t)(DTTOIF(entry->d_type));
    if (fill(buffer, entry->d_name, &info, 0, 0)) break;
  }
  return 0;
}

static int Releasedir(const char* path, struct fuse_file_info* file) {
  (void)path;
  Call(kReleasedir);
  closedir((DIR*)(uintptr_t)file->fh);
  return 0;
}

static int Utimens(const char* path, const struct timespec times[2], struct fuse_file_info* file) {
  Call(kUtimens);
  if (file) return Answered(futimens((int)file->fh, times));
  return Answered(utimensat(state.backing_fd, Rel(path), times, AT_SYMLINK_NOFOLLOW));
}

static int Setxattr(const char* path, const char* name, const char* value, size_t size, int flags) {
  Call(kSetxattr);
  char full[4096];
  Full(full, sizeof full, path);
  return Result(lsetxattr(full, name, value, size, flags));
}

static int Getxattr(const char* path, const char* name, char* value, size_t size) {
  Call(kGetxattr);
  char full[4096];
  Full(full, sizeof full, path);
  return Result((int)lgetxattr(full, name, value, size));
}

static int Listxattr(const char* path, char* list, size_t size) {
  Call(kListxattr);
  char full[4096];
  Full(full, sizeof full, path);
  return Result((int)llistxattr(full, list, size));
}

static int Removexattr(const char* path, const char* name) {
  Call(kRemovexattr);
  char full[4096];
  Full(full, sizeof full, path);
  return Result(lremovexattr(full, name));
}

static const struct fuse_operations kOperations = {
    .init = Init,
    .getattr = Getattr,
    .access = Access,
    .readlink = Readlink,
    .mkdir = Mkdir,
    .unlink = Unlink,
    .rmdir = Rmdir,
    .symlink = Symlink,
    .rename = Rename,
    .link = Link,
    .chmod = Chmod,
    .chown = Chown,
    .truncate = Truncate,
    .open = Open,
    .create = Create,
    .read = Read,
    .write = Write,
    .statfs = Statfs,
    .flush = Flush,
    .release = Release,
    .fsync = Fsync,
    .opendir = Opendir,
    .readdir = Readdir,
    .releasedir = Releasedir,
    .utimens = Utimens,
    .setxattr = Setxattr,
    .getxattr = Getxattr,
    .listxattr = Listxattr,
    .removexattr = Removexattr,
};

static void WriteCounts(void) {
  char temp[4096];
  snprintf(temp, sizeof temp, "%s.new", state.counts);
  FILE* out = fopen(temp, "w");
  if (!out) return;
  for (int kind = 0; kind < kKinds; ++kind) {
    const unsigned long count = __atomic_load_n(&state.calls[kind], __ATOMIC_RELAXED);
    if (count) fprintf(out, "%s %lu\n", kNames[kind], count);
  }
  fclose(out);
  rename(temp, state.counts);
}

// Answers FILE.want with the counts, every 20 ms.
static void* AnswerRequests(void* unused) {
  (void)unused;
  char want[4096];
  snprintf(want, sizeof want, "%s.want", state.counts);
  const struct timespec pause = {0, 20 * 1000 * 1000};
  for (;;) {
    nanosleep(&pause, NULL);
    if (access(want, F_OK) == 0) {
      WriteCounts();
      unlink(want);
    }
  }
  return NULL;
}

int main(int argc, char* argv[]) {
  struct fuse_args args = FUSE_ARGS_INIT(argc, argv);
  struct options options = {0.001, NULL};
  if (fuse_opt_parse(&args, &options, kOptions, NULL) != 0) return 1;
  // The first argument that is not an option is the backing folder.
  int backing_index = 0;
  for (int i = 1; i < args.argc; ++i) {
    if (args.argv[i][0] != '-' && strcmp(args.argv[i - 1], "-o") != 0) {
      backing_index = i;
      break;
    }
  }
  if (backing_index == 0) {
    fprintf(stderr, "usage: slowfs BACKING MOUNTPOINT [--delay=SECONDS] [--counts=FILE] [FUSE options]\n");
    return 1;
  }
  state.backing = realpath(args.argv[backing_index], NULL);
  if (!state.backing) {
    perror(args.argv[backing_index]);
    return 1;
  }
  state.backing_fd = open(state.backing, O_RDONLY | O_DIRECTORY);
  if (state.backing_fd < 0) {
    perror(state.backing);
    return 1;
  }
  for (int i = backing_index; i + 1 < args.argc; ++i) args.argv[i] = args.argv[i + 1];
  --args.argc;
  state.delay.tv_sec = (time_t)options.delay;
  state.delay.tv_nsec = (long)((options.delay - (double)state.delay.tv_sec) * 1e9);
  state.counts = options.counts;
  if (state.counts) {
    pthread_t thread;
    pthread_create(&thread, NULL, AnswerRequests, NULL);
    pthread_detach(thread);
  }
  umask(0);
  const int status = fuse_main(args.argc, args.argv, &kOperations, NULL);
  if (state.counts) WriteCounts();
  fuse_opt_free_args(&args);
  return status;
}
