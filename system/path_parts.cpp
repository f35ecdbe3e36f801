#include "system/path_parts.h"

#include "platform/locale.h"

namespace quenda {

namespace {

size_t LastDelimiter(TextView path) { return path.find_last_of(u"\\:"); }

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
  if (path.size() >= 2 && path[1] == u':') return Text(path.substr(0, 2));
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

bool SamePath(TextView a, TextView b) {
  return a.size() == b.size() && platform::UpperCase(a) == platform::UpperCase(b);
}

}  // namespace quenda
