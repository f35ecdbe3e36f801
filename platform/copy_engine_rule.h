// Which files the Windows layer hands to the system's copy engine
// (CopyFileExW) rather than moving their data itself. The engine carries,
// beside the data, what the program's own copy does not: the file's other
// data streams (alternate data streams), its extended attributes, and its
// encrypted and compressed state (a copy of an encrypted file is encrypted).
// Written once, without the system's headers, so that the rule is tested
// on every platform.
#pragma once

#include <cstdint>

namespace quenda::platform {

// The smallest file handed to the engine for its data alone: from here on
// what the engine does better (a copy on the server, block cloning) is
// worth its own look-ups; below it a read or two through the program's
// buffer costs less than the engine's opens.
constexpr int64_t kEngineFileSize = int64_t{1} << 20;

// What a source file holds besides its data stream.
struct SourceExtras {
  uint32_t attributes = 0;           // the Windows attribute flags
  bool named_streams = false;        // alternate data streams
  bool extended_attributes = false;  // extended attributes (EAs)
};

// The attribute flags whose state only the engine carries.
constexpr uint32_t kAttrCompressed = 0x800;
constexpr uint32_t kAttrEncrypted = 0x4000;

// Whether a file of this size goes through the engine: a large one always,
// a small one when it holds more than its data stream or a state that only
// the engine carries.
bool GoesThroughEngine(int64_t size, const SourceExtras& extras);

}  // namespace quenda::platform
