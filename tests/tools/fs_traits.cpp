// fs_traits: prints what the probe of a target file system finds there, for
// the end-to-end tests of each kind of target:
//
//   fs_traits FOLDER
//
// writes one line "step=<ns> earliest=<s> latest=<s> modes=<0|1> owners=<0|1>
// links=<0|1> noreplace=<0|1> special=<0|1>" (earliest and latest "-" where no
// end was met), or "not probed" with status 1 where no probe could be made.
#include <sys/stat.h>

#include <cstdio>
#include <limits>

#include "platform/posix/target_probe.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fs_traits FOLDER\n");
    return 2;
  }
  struct stat info {};
  quenda::platform::posix::FileSystemTraits traits;
  if (stat(argv[1], &info) != 0 || !quenda::platform::posix::TraitsOfFileSystem(argv[1], info.st_dev, traits)) {
    std::printf("not probed\n");
    return 1;
  }
  const auto end = [](long long value, bool open) {
    static char text[2][32];
    static int at = 0;
    at = 1 - at;
    if (open) return "-";
    std::snprintf(text[at], sizeof text[at], "%lld", value);
    return static_cast<const char*>(text[at]);
  };
  std::printf("times=%d step=%lld earliest=%s latest=%s modes=%d owners=%d links=%d noreplace=%d special=%d\n",
              traits.holds_times, static_cast<long long>(traits.step),
              end(traits.earliest, traits.earliest == std::numeric_limits<int64_t>::min()),
              end(traits.latest, traits.latest == std::numeric_limits<int64_t>::max()), traits.holds_modes,
              traits.holds_owners, traits.makes_links, traits.renames_without_replacing, traits.makes_special_files);
  return 0;
}
