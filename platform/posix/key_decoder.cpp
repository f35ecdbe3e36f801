#include "platform/posix/key_decoder.h"

#include <string_view>

#include "common/text.h"

namespace quenda::platform::posix {

namespace {

// Virtual key codes of the keys a terminal reports by sequence.
constexpr uint16_t kVkTab = 9;
constexpr uint16_t kVkReturn = 13;
constexpr uint16_t kVkUp = 0x26;
constexpr uint16_t kVkDown = 0x28;

InputEvent Key(uint16_t virtual_key, char16_t character) {
  InputEvent event;
  event.event_type = kKeyEventType;
  event.key_down = true;
  event.virtual_key = virtual_key;
  event.character = character;
  return event;
}

uint16_t VirtualKeyOfChar(char32_t c) {
  if (c >= u'a' && c <= u'z') return static_cast<uint16_t>(c - u'a' + u'A');
  if ((c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u' ') return static_cast<uint16_t>(c);
  return 0;
}

uint16_t VirtualKeyOfFinal(unsigned char final_byte) {
  switch (final_byte) {
    case 'A': return kVkUp;
    case 'B': return kVkDown;
    case 'C': return kVkRight;
    case 'D': return kVkLeft;
    case 'H': return kVkHome;
    case 'F': return kVkEnd;
    default: return 0;
  }
}

// The key of a sequence "ESC [ n ~" (n its first number, before any ";"
// of modifiers): Home and End as VT220, rxvt and the Linux console send
// them, and Delete.
uint16_t VirtualKeyOfTilde(const unsigned char* parameters, size_t size) {
  int number = 0;
  for (size_t i = 0; i < size && parameters[i] >= '0' && parameters[i] <= '9'; ++i) {
    number = number * 10 + (parameters[i] - '0');
    if (number > 100) return 0;
  }
  switch (number) {
    case 1:
    case 7: return kVkHome;
    case 3: return kVkDelete;
    case 4:
    case 8: return kVkEnd;
    default: return 0;
  }
}

// Length of an escape sequence starting at data[0] == ESC, 0 when the bytes
// end inside it. Only "ESC [" (CSI) and "ESC O" (SS3) begin a sequence: a
// CSI sequence runs to its final byte 0x40..0x7E, an SS3 sequence has three
// bytes. ESC before any other byte is the Escape key alone (length 1), and
// that byte is the next key: Escape pressed just before Enter or a letter
// is still Escape.
size_t SequenceLength(const unsigned char* data, size_t size) {
  if (size < 2) return 0;
  if (data[1] == 'O') return size >= 3 ? 3 : 0;
  if (data[1] != '[') return 1;
  for (size_t i = 2; i < size; ++i) {
    if (data[i] >= 0x40 && data[i] <= 0x7E) {
      // "ESC [ [ A" is the Linux console's F1..F5: one byte more.
      if (i == 2 && data[i] == '[') {
        return size > 3 ? 4 : 0;
      }
      return i + 1;
    }
    if (data[i] < 0x20 || data[i] > 0x3F) {
      if (data[i] < 0x20 || data[i] > 0x2F) return i;  // broken sequence: stop before it
    }
  }
  return 0;
}

}  // namespace

size_t DecodeKey(const unsigned char* data, size_t size, bool at_end,
                 std::vector<InputEvent>& events) {
  if (size == 0) return 0;
  const unsigned char b = data[0];

  if (b == 0x1B) {
    size_t length = SequenceLength(data, size);
    if (length == 0) {
      if (!at_end) return 0;
      if (size == 1) {
        events.push_back(Key(kVkEscape, 27));
        return 1;
      }
      length = size;  // an unfinished sequence at the end: one key
    }
    if (length == 1) {
      events.push_back(Key(kVkEscape, 27));
      return 1;
    }
    uint16_t virtual_key = 0;
    const bool linux_function_key = data[1] == '[' && length == 4 && data[2] == '[';
    if (!linux_function_key) {
      virtual_key = data[1] == '[' && data[length - 1] == '~' ? VirtualKeyOfTilde(data + 2, length - 3)
                                                              : VirtualKeyOfFinal(data[length - 1]);
    }
    events.push_back(Key(virtual_key, 0));
    return length;
  }
  if (b == '\r' || b == '\n') {
    events.push_back(Key(kVkReturn, 13));
    return 1;
  }
  if (b == 0x7F || b == 0x08) {
    events.push_back(Key(kVkBack, 8));
    return 1;
  }
  if (b == '\t') {
    events.push_back(Key(kVkTab, 9));
    return 1;
  }
  if (b < 0x20) {  // Ctrl+letter
    events.push_back(Key(static_cast<uint16_t>('A' + b - 1), b));
    return 1;
  }
  if (b < 0x80) {
    events.push_back(Key(VirtualKeyOfChar(b), b));
    return 1;
  }

  const Utf8Step step = DecodeUtf8(std::string_view(reinterpret_cast<const char*>(data), size));
  if (step.kind == Utf8Step::Kind::kCharacter) {
    char32_t cp = step.code_point;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      events.push_back(Key(0, static_cast<char16_t>(0xD800 + (cp >> 10))));
      events.push_back(Key(0, static_cast<char16_t>(0xDC00 + (cp & 0x3FF))));
    } else {
      events.push_back(Key(VirtualKeyOfChar(cp), static_cast<char16_t>(cp)));
    }
    return step.length;
  }
  if (step.kind == Utf8Step::Kind::kIncomplete && !at_end) return 0;  // the rest is still on its way
  // Not UTF-8: the bytes up to here make one unknown character.
  events.push_back(Key(0, 0xFFFD));
  return step.length;
}

}  // namespace quenda::platform::posix
