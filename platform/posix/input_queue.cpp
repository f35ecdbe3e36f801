#include "platform/posix/input_queue.h"

#include "platform/posix/key_decoder.h"

namespace quenda::platform::posix {

InputQueue::InputQueue(Source source) : source_(std::move(source)) {}

void InputQueue::TakeIn() {
  size_t before = 0;
  do {
    before = bytes_.size();
  } while (source_(bytes_, 0) && bytes_.size() > before);
}

void InputQueue::DecodeFront() {
  front_.clear();
  front_length_ = 0;
  while (!bytes_.empty()) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes_.data());
    front_length_ = DecodeKey(data, bytes_.size(), /*at_end=*/false, front_);
    if (front_length_ > 0) return;
    // The bytes end inside a sequence: its rest comes at once, or the bytes
    // are decoded as they stand (a lone ESC is the Escape key).
    const size_t before = bytes_.size();
    if (source_(bytes_, kSequenceWaitMs) && bytes_.size() > before) continue;
    data = reinterpret_cast<const unsigned char*>(bytes_.data());
    front_length_ = DecodeKey(data, bytes_.size(), /*at_end=*/true, front_);
    return;
  }
}

size_t InputQueue::Pending() {
  if (!rest_.empty()) return rest_.size();
  if (front_.empty()) {
    TakeIn();
    DecodeFront();
  }
  return front_.size();
}

bool InputQueue::Next(InputEvent& event) {
  if (rest_.empty()) {
    while (front_.empty()) {
      if (bytes_.empty() && !source_(bytes_, -1)) return false;
      DecodeFront();
    }
    bytes_.erase(0, front_length_);
    rest_.assign(front_.begin(), front_.end());
    front_.clear();
    front_length_ = 0;
  }
  event = rest_.front();
  rest_.pop_front();
  return true;
}

std::string InputQueue::TakeLine(const LineRules& rules) {
  // The key at the front, if decoded, goes into the line as its bytes.
  front_.clear();
  front_length_ = 0;
  std::string line;
  size_t used = 0;
  while (used < bytes_.size()) {
    unsigned char b = static_cast<unsigned char>(bytes_[used++]);
    if (b == '\r') {
      if (rules.ignore_cr) continue;
      if (rules.cr_ends_line) b = '\n';
    }
    if (rules.erase >= 0 && b == rules.erase) {
      // The character before goes, all its bytes.
      while (rules.utf8 && !line.empty() && (static_cast<unsigned char>(line.back()) & 0xC0) == 0x80) {
        line.pop_back();
      }
      if (!line.empty()) line.pop_back();
      continue;
    }
    line.push_back(static_cast<char>(b));
    if (b == '\n') break;
  }
  bytes_.erase(0, used);
  return line;
}

}  // namespace quenda::platform::posix
