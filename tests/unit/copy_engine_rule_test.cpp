// Which files the Windows layer sends through the system's copy engine: a
// large one for its speed, a small one only where the engine carries what
// the program's own copy would drop.
#include <gtest/gtest.h>

#include "platform/attributes.h"
#include "platform/copy_engine_rule.h"

namespace quenda::platform {
namespace {

TEST(CopyEngineRuleTest, SmallFilesWithMoreThanTheirDataGoThroughTheEngine) {
  constexpr int64_t kSmall = 4096;
  const struct {
    const char* what;
    int64_t size;
    SourceExtras extras;
    bool engine;
  } rows[] = {
      {"a small plain file", kSmall, {kAttrArchive, false, false}, false},
      {"an empty file", 0, {0, false, false}, false},
      {"a small read-only, hidden, system file", kSmall, {kAttrReadOnly | kAttrHidden | kAttrSystem}, false},
      {"just below the engine's size", kEngineFileSize - 1, {}, false},
      {"a large plain file", kEngineFileSize, {}, true},
      {"a small file with another data stream", kSmall, {0, true, false}, true},
      {"a small file with extended attributes", kSmall, {0, false, true}, true},
      {"a small compressed file", kSmall, {kAttrCompressed, false, false}, true},
      {"a small encrypted file", kSmall, {kAttrEncrypted | kAttrArchive, false, false}, true},
      {"an empty file with another data stream", 0, {0, true, false}, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(GoesThroughEngine(row.size, row.extras), row.engine);
  }
}

}  // namespace
}  // namespace quenda::platform
