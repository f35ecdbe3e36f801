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

// Whether the path is a share path in the system's long form,
// "\\?\UNC\server\share\..." (or "\\.\UNC\..."), "UNC" in any letter case.
constexpr size_t kLongSharePrefixSize = 8;
bool IsLongSharePath(TextView path) {
  if (path.size() < kLongSharePrefixSize || path.substr(0, 2) != u"\\\\" || path[3] != u'\\' || path[7] != u'\\') {
    return false;
  }
  if (path[2] != u'?' && path[2] != u'.') return false;
  Text unc(path.substr(4, 3));
  for (char16_t& c : unc) c = c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c;
  return unc == u"UNC";
}

}  // namespace

Text FolderPart(TextView path) { return Text(FolderPartView(path)); }

TextView FolderPartView(TextView path) {
  const size_t at = LastDelimiter(path);
  return at == TextView::npos ? TextView() : path.substr(0, at + 1);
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
    // Up to the "\" that follows the share name, also in the long form of
    // a share path, "\\?\UNC\server\share\x".
    const size_t server = IsLongSharePath(path) ? kLongSharePrefixSize : 2;
    const size_t server_end = path.find(u'\\', server);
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
