// Fuzz target for the terminal key decoder: any byte stream is decoded
// completely, never past its end, and the same way whether its bytes come
// at once or in two parts; ESC begins a longer key only before "[" or "O".
// A violation aborts; a read past the end is caught by AddressSanitizer,
// since every call sees a buffer of exactly the bytes it is given.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/console.h"
#include "platform/posix/key_decoder.h"

namespace {

using quenda::platform::InputEvent;
using quenda::platform::posix::DecodeKey;

void Check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "key decoder property broken: %s\n", what);
    std::abort();
  }
}

bool SameEvents(const std::vector<InputEvent>& a, const std::vector<InputEvent>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].event_type != b[i].event_type || a[i].key_down != b[i].key_down ||
        a[i].virtual_key != b[i].virtual_key || a[i].character != b[i].character) {
      return false;
    }
  }
  return true;
}

// Decodes the key at the start of bytes from a heap copy of exactly those
// bytes.
size_t DecodeExact(const std::vector<unsigned char>& bytes, size_t from, size_t count, bool at_end,
                   std::vector<InputEvent>& events) {
  std::vector<unsigned char> copy(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                                  bytes.begin() + static_cast<std::ptrdiff_t>(from + count));
  const size_t before = events.size();
  const size_t used = DecodeKey(copy.data(), copy.size(), at_end, events);
  Check(used <= count, "never uses more bytes than it has");
  Check(used == 0 || events.size() > before, "bytes used give at least one event");
  Check(used != 0 || events.size() == before, "no event without using bytes");
  return used;
}

// Decodes a whole stream the way the console layer does: keys while more
// may follow, and what is left once no more bytes come.
std::vector<InputEvent> DecodeStream(const std::vector<unsigned char>& bytes) {
  std::vector<InputEvent> events;
  size_t used = 0;
  while (used < bytes.size()) {
    const size_t before = events.size();
    size_t n = DecodeExact(bytes, used, bytes.size() - used, false, events);
    // Only "ESC [" and "ESC O" begin a sequence: ESC before any other byte
    // is the Escape key by itself, decided without waiting.
    if (bytes[used] == 0x1B && used + 1 < bytes.size() && bytes[used + 1] != '[' && bytes[used + 1] != 'O') {
      Check(n == 1 && events.size() == before + 1 && events[before].virtual_key == quenda::platform::kVkEscape,
            "ESC before a byte other than [ or O is Escape alone");
    }
    if (n == 0) {
      n = DecodeExact(bytes, used, bytes.size() - used, true, events);
      Check(n > 0, "at the end every byte is decoded");
    }
    used += n;
  }
  return events;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<unsigned char> bytes(data, data + size);
  const std::vector<InputEvent> events = DecodeStream(bytes);

  for (const InputEvent& event : events) {
    Check(event.event_type == quenda::platform::kKeyEventType && event.key_down, "key presses only");
    if (event.virtual_key == quenda::platform::kVkEscape) Check(event.character == 27, "Escape is character 27");
  }

  // A key decoded while more may follow is the same key when more bytes
  // stand behind it: the decoder does not guess at bytes it has not seen.
  std::vector<InputEvent> full;
  const size_t full_used = bytes.empty() ? 0 : DecodeExact(bytes, 0, bytes.size(), false, full);
  for (size_t split = 1; split < bytes.size() && split <= 16; ++split) {
    std::vector<InputEvent> early;
    const size_t n = DecodeExact(bytes, 0, split, false, early);
    if (n == 0) continue;
    Check(full_used == n && SameEvents(early, full), "a decoded key does not change with later bytes");
  }

  // A lone ESC at the end is the Escape key, one event.
  if (size == 1 && data[0] == 0x1B) {
    Check(events.size() == 1 && events[0].virtual_key == quenda::platform::kVkEscape, "lone ESC");
  }
  return 0;
}
