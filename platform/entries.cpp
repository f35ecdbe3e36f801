// What stands at a path: the parts written once for every platform.
#include "platform/entries.h"

namespace quenda::platform {

bool GetFileIdentity(TextView path, FileIdentity& identity) {
  const PathStatus status = QueryPath(path);
  if (status.kind == PathKind::kNone || status.identity == FileIdentity{}) return false;
  identity = status.identity;
  return true;
}

}  // namespace quenda::platform
