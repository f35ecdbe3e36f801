// Windows: a file's owner and its other streams are not the copy's matter
// here; the system's copy engine carries what it carries.
#include "platform/file_extras.h"

#include "platform/errors.h"

namespace quenda::platform {

bool CarryOwner(FileStream&, FileStream&, TextView, uint32_t&) { return true; }

uint32_t CarryExtendedAttributes(FileStream&, FileStream&) { return kErrSuccess; }

bool CarryFolderExtras(TextView, TextView) { return true; }

}  // namespace quenda::platform
