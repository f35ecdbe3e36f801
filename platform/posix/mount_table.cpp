/*
 * Cuts text into pieces by moving the front of a string_view past each one, so nothing is copied
 * until a field is stored in a Mount. ParseMounts does this by line and, through NextWord, by
 * word; ListHolds does it by comma. ReadSmallFile instead gathers a whole file into one string.
 */
#include "platform/posix/mount_table.h"

#include <algorithm>
#include <cstdio>

namespace quenda::platform::posix {

namespace {

// The next word of text, blanks before it skipped; empty at the end.
std::string_view NextWord(std::string_view& text) {
  const size_t start = text.find_first_not_of(' ');
  if (start == std::string_view::npos) {
    text = {};
    return {};
  }
  text.remove_prefix(start);
  const size_t end = std::min(text.find(' '), text.size());
  const std::string_view word = text.substr(0, end);
  text.remove_prefix(end);
  return word;
}

}  // namespace

std::vector<Mount> ParseMounts(std::string_view mountinfo) {
  std::vector<Mount> mounts;
  while (!mountinfo.empty()) {
    const size_t end = std::min(mountinfo.find('\n'), mountinfo.size());
    std::string_view line = mountinfo.substr(0, end);
    // The last line may lack its newline: end is then the whole size, and end + 1 would reach past
    // the view.
    mountinfo.remove_prefix(std::min(end + 1, mountinfo.size()));
    NextWord(line);  // id
    NextWord(line);  // parent
    Mount mount;
    mount.device = NextWord(line);
    mount.root = NextWord(line);
    mount.mount_point = NextWord(line);
    // The options and the optional fields, up to the lone "-".
    std::string_view word = NextWord(line);
    while (!word.empty() && word != "-") word = NextWord(line);
    if (word.empty() || mount.mount_point.empty()) continue;
    mount.type = NextWord(line);
    NextWord(line);  // source
    mount.super_options = NextWord(line);
    if (!mount.type.empty()) mounts.push_back(std::move(mount));
  }
  return mounts;
}

std::string ReadSmallFile(const std::string& path) {
  std::string text;
  if (FILE* file = std::fopen(path.c_str(), "re")) {
    char buffer[4096];
    // Files of /proc commonly report a size of 0, so the text is read until fread gives nothing
    // more.
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, got);
    std::fclose(file);
  }
  return text;
}

bool ListHolds(std::string_view list, std::string_view item) {
  while (!list.empty()) {
    const size_t end = std::min(list.find(','), list.size());
    // Whole items are compared: "ro" is not found in "errors=remount-ro,rw".
    if (list.substr(0, end) == item) return true;
    list.remove_prefix(std::min(end + 1, list.size()));
  }
  return false;
}

}  // namespace quenda::platform::posix
