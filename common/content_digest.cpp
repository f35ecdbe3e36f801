/*
 * Computes a 128-bit XXH3 digest of data fed in pieces, with region offsets mixed into the same
 * stream.
 */
#include "common/content_digest.h"

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace quenda {

struct ContentDigest::State {
  XXH3_state_t xxh;
};

ContentDigest::ContentDigest() : state_(std::make_unique<State>()) { Reset(); }

ContentDigest::~ContentDigest() = default;

void ContentDigest::Reset() { XXH3_128bits_reset(&state_->xxh); }

void ContentDigest::Region(int64_t offset) {
  // The offset framed by a mark, in a fixed byte order.
  unsigned char frame[9] = {0xD1};
  // Lowest byte first on every machine: offset 258 (0x0102) gives 02 01 and six zero bytes after
  // the mark.
  for (int i = 0; i < 8; ++i) frame[1 + i] = static_cast<unsigned char>(static_cast<uint64_t>(offset) >> (8 * i));
  XXH3_128bits_update(&state_->xxh, frame, sizeof frame);
}

void ContentDigest::Update(const void* data, size_t size) { XXH3_128bits_update(&state_->xxh, data, size); }

// Only reads the state, so more data may still follow.
Digest ContentDigest::Final() const {
  const XXH128_hash_t hash = XXH3_128bits_digest(&state_->xxh);
  return Digest{hash.low64, hash.high64};
}

}  // namespace quenda
