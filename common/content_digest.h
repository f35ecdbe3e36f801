// The digest of a file's content, for the proof of a copy (/P): XXH3-128
// over its data regions, each one framed by its offset, so that the same
// data at another place, or data where the file has a hole, give another
// digest. The source's digest is taken while it is copied; the copy's, read
// back from the target over the same regions, must equal it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace quenda {

struct Digest {
  uint64_t low = 0;
  uint64_t high = 0;
  bool operator==(const Digest&) const = default;
};

// One data region of a file: from offset, length bytes.
struct ContentRegion {
  int64_t offset = 0;
  int64_t length = 0;
};

class ContentDigest {
 public:
  ContentDigest();
  ~ContentDigest();
  ContentDigest(const ContentDigest&) = delete;
  ContentDigest& operator=(const ContentDigest&) = delete;

  // Starts anew.
  void Reset();
  // A data region begins at offset; its bytes follow through Update.
  void Region(int64_t offset);
  void Update(const void* data, size_t size);
  // The digest of everything given since the start.
  Digest Final() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace quenda
