#include "system/path_parts.h"

#include "platform/paths.h"

namespace quenda {

namespace {

// The last "\", or the last ":" that ends a drive part by the platform's rule.
size_t LastDelimiter(TextView path) {
  for (size_t i = path.size(); i-- > 0;) {
    if (path[i] == u'\\' || (path[i] == u':' && platform::IsDriveColon(path, i))) return i;
  }
  return TextView::npos;
}

}  // namespace

Text FolderPart(TextView path) {
  const size_t at = LastDelimiter(path);
  return at == TextView::npos ? Text() : Text(path.substr(0, at + 1));
}

Text FileNamePart(TextView path) {
  const size_t at = LastDelimiter(path);
  return Text(at == TextView::npos ? path : path.substr(at + 1));
}

Text ExtensionPart(TextView path) {
  const size_t dot = path.rfind(u'.');
  if (dot == TextView::npos) return Text();
  const size_t delimiter = LastDelimiter(path);
  if (delimiter != TextView::npos && delimiter > dot) return Text();
  return Text(path.substr(dot));
}

Text DrivePart(TextView path) {
  if (platform::IsDriveColon(path, 1)) return Text(path.substr(0, 2));
  if (path.size() >= 2 && path[0] == u'\\' && path[1] == u'\\') {
    // Up to the "\" that follows the share name.
    const size_t server_end = path.find(u'\\', 2);
    if (server_end == TextView::npos) return Text(path);
    const size_t share_end = path.find(u'\\', server_end + 1);
    return Text(share_end == TextView::npos ? path : path.substr(0, share_end));
  }
  return Text();
}

Text WithTrailingDelimiter(TextView path) {
  Text result(path);
  if (result.empty() || result.back() != u'\\') result.push_back(u'\\');
  return result;
}

}  // namespace quenda
