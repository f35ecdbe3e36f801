/*
 * Tests whether a path leads to a folder, and makes a folder with its missing parents.
 * CreateFolderTree calls itself on the parent until a folder exists or the top is reached, then
 * makes the missing ones from the top down.
 */
#include "system/folders.h"

#include "common/exceptions.h"
#include "platform/entries.h"
#include "platform/errors.h"
#include "system/path_parts.h"

namespace quenda {

bool FolderExists(TextView path) {
  const platform::PathStatus status = platform::QueryPath(path);
  if (status.error != platform::kErrSuccess) {
    switch (status.error) {
      case platform::kErrFileNotFound:
      case platform::kErrPathNotFound:
      case platform::kErrNotReady:
      case platform::kErrBadNetPath:
      case platform::kErrBadNetName:
      case platform::kErrInvalidName:
      case platform::kErrBadPathname:
      case platform::kErrFolderReplaced:
        return false;
      default:
        return true;
    }
  }
  return status.kind == platform::PathKind::kFolder;
}

namespace {

Text WithoutTrailingDelimiters(TextView path) {
  // One character is kept, so the root "\" does not become empty.
  Text result(path);
  while (result.size() > 1 && result.back() == u'\\') result.pop_back();
  return result;
}

}  // namespace

bool CreateFolderTree(TextView path, bool* created, uint32_t* error) {
  if (created != nullptr) *created = false;
  if (error != nullptr) *error = 0;
  if (path.empty()) throw Exception(u"Ein leerer Ordnername kann nicht erstellt werden");
  const Text folder = WithoutTrailingDelimiters(path);
  if (FolderExists(folder)) return true;
  // The parent is made first, up to the top of the path: the root, a drive
  // ("c:") or a share ("\\server\share"), which must exist already.
  const Text parent = WithoutTrailingDelimiters(FolderPart(folder));
  // For "c:\a\b" the parents are "c:\a" and then "c:", which equals the drive part and ends the
  // climb. The length test stops the recursion where the parent gets no shorter.
  const bool parent_is_top = parent.empty() || parent == u"\\" || parent == DrivePart(folder) ||
                             parent.size() >= folder.size();
  if (!parent_is_top && !CreateFolderTree(parent, nullptr, error)) return false;
  const uint32_t made = platform::MakeFolder(folder);
  if (made == 0) {
    if (created != nullptr) *created = true;
    return true;
  }
  // Someone else may have made the folder since the first test; that counts as success, with
  // *created left false.
  if (FolderExists(folder)) return true;
  if (error != nullptr) *error = made;
  return false;
}

}  // namespace quenda
