// The file search: the entries of one folder that match a name pattern and
// an attribute filter.
#pragma once

#include <cstdint>
#include <memory>

#include "common/text.h"
#include "platform/attributes.h"
#include "platform/entries.h"

namespace quenda::platform {

// Filters of the file search: 39 leaves folders out, 511 nothing.
constexpr uint32_t kSearchFiles = 39;
constexpr uint32_t kSearchAll = 511;

// One entry of a file search: its name without folder, and its attributes.
// The attributes always hold the folder and hidden flags; the POSIX layer
// leaves the permission bits and the read-only flag out, as it tells every
// entry from the folder entry alone, and marks a link (never followed), a
// pipe, a socket or a device with kAttrSpecial.
// Where the listing tells them (Windows; told), also a file's size and
// last-write time, as the entry itself holds them: a link's own, not what
// it leads to.
struct SearchEntry {
  Text name;
  uint32_t attributes = 0;
  bool told = false;
  int64_t size = 0;
  ExactTime written;
};

// A search in one folder with a name pattern ("*" any run, "?" one
// character, letters compared without case, "*.*" every name) and an
// attribute filter: hidden, system and folder entries are delivered only
// when their flag is in the filter. "." and ".." are delivered like Windows
// does, when the filter holds the folder flag.
class FileSearch {
 public:
  FileSearch();
  ~FileSearch();
  FileSearch(const FileSearch&) = delete;
  FileSearch& operator=(const FileSearch&) = delete;

  // Starts the search for folder-plus-mask; false when nothing is found or
  // the folder cannot be read.
  bool First(TextView pattern, uint32_t filter, SearchEntry& entry);
  // The next entry; false when there is none.
  bool Next(SearchEntry& entry);
  // Releases the search; also done by the destructor.
  void Close();
  // After a First that found nothing: 0 when the folder was read and holds
  // no match, otherwise the system error code of the folder that could not
  // be read (kErrPathNotFound when it is not there).
  uint32_t Error() const { return error_; }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  uint32_t error_ = 0;
};

}  // namespace quenda::platform
