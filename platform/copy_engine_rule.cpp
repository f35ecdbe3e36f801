/*
 * Tests size first, and a file's extras only below 1048576 bytes.
 */
#include "platform/copy_engine_rule.h"

namespace quenda::platform {

bool GoesThroughEngine(int64_t size, const SourceExtras& extras) {
  if (size >= kEngineFileSize) return true;
  // One flag suffices: 0x820 masked with 0x4800 leaves 0x800.
  return extras.named_streams || extras.extended_attributes ||
         (extras.attributes & (kAttrCompressed | kAttrEncrypted)) != 0;
}

}  // namespace quenda::platform
