#include "common/temp_name.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <random>

namespace quenda {

namespace {

// The process's starting point among the names, so that two processes
// writing into one folder rarely meet: the system's random source where it
// has one, mixed with the clock and an address that differs between runs.
uint64_t Seed() {
  uint64_t value = 0;
  try {
    std::random_device device;
    value = (static_cast<uint64_t>(device()) << 32) ^ device();
  } catch (...) {
    // No random source: the clock and the address still differ.
  }
  static const int kAnchor = 0;
  value ^= static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
  value ^= static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&kAnchor)) << 16;
  return value;
}

// The names show 48 bits. Each step below maps the 48-bit values one to
// one (an odd multiplier, a shift folded back in), so consecutive counts
// give unrelated names and no name comes twice within 2^48 counts.
constexpr uint64_t kNameBits = (uint64_t{1} << 48) - 1;

uint64_t Scramble(uint64_t value) {
  value &= kNameBits;
  value = ((value ^ (value >> 24)) * 0x9E3779B97F4BULL) & kNameBits;
  value = ((value ^ (value >> 21)) * 0xBF58476D1CE5ULL) & kNameBits;
  return value ^ (value >> 24);
}

}  // namespace

namespace {

// FNV-1a over the text's code units and the numbers' bytes, folded to the
// 48 bits a name shows.
uint64_t Fold(uint64_t hash, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) {
    hash ^= (value >> (8 * i)) & 0xFF;
    hash *= 0x100000001B3ULL;
  }
  return hash;
}

constexpr uint64_t kFnvStart = 0xCBF29CE484222325ULL;

Text Hex48(uint64_t value) {
  static constexpr char16_t kHex[] = u"0123456789abcdef";
  value = (value ^ (value >> 48)) & kNameBits;
  Text text;
  for (int shift = 44; shift >= 0; shift -= 4) text.push_back(kHex[(value >> shift) & 0xF]);
  return text;
}

constexpr TextView kResumablePrefix = u".quenda-r";

Text NameHash(TextView target_name) {
  uint64_t hash = kFnvStart;
  for (const char16_t unit : target_name) hash = Fold(hash, unit, 2);
  return Hex48(hash);
}

bool IsHex(TextView text) {
  for (const char16_t c : text) {
    if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'))) return false;
  }
  return true;
}

}  // namespace

Text ResumableTempFileName(TextView target_name, const SourceIdentity& source) {
  uint64_t stamp = kFnvStart;
  stamp = Fold(stamp, source.device, 8);
  stamp = Fold(stamp, source.index, 8);
  stamp = Fold(stamp, static_cast<uint64_t>(source.size), 8);
  stamp = Fold(stamp, static_cast<uint64_t>(source.time_seconds), 8);
  stamp = Fold(stamp, static_cast<uint32_t>(source.time_nanoseconds), 4);
  stamp = Fold(stamp, static_cast<uint64_t>(source.change_seconds), 8);
  stamp = Fold(stamp, static_cast<uint32_t>(source.change_nanoseconds), 4);
  stamp = Fold(stamp, source.user, 4);
  // The target's name too: two targets of one source keep apart.
  for (const char16_t unit : target_name) stamp = Fold(stamp, unit, 2);
  return Text(kResumablePrefix) + NameHash(target_name) + u"-" + Hex48(stamp) + u".tmp";
}

Text ResumableTempFilePattern(TextView target_name) {
  return Text(kResumablePrefix) + NameHash(target_name) + u"-*.tmp";
}

bool MayBeTakenUp(TextView name) {
  // ".quenda-r" 12 digits "-" 12 digits ".tmp"
  constexpr size_t kLength = 9 + 12 + 1 + 12 + 4;
  return name.size() == kLength && name.substr(0, 9) == kResumablePrefix && IsHex(name.substr(9, 12)) &&
         name[21] == u'-' && IsHex(name.substr(22, 12)) && name.substr(34) == u".tmp";
}

Text NextTempFileName() {
  static const uint64_t seed = Seed();
  static std::atomic<uint64_t> counter{0};
  const uint64_t count = counter.fetch_add(1, std::memory_order_relaxed);
  const uint64_t number = Scramble(seed + count);
  static constexpr char16_t kHex[] = u"0123456789abcdef";
  Text name = u".quenda-";
  for (int shift = 44; shift >= 0; shift -= 4) name.push_back(kHex[(number >> shift) & 0xF]);
  name += u".tmp";
  return name;
}

bool IsTempFileName(TextView name) {
  constexpr TextView kPrefix = u".quenda-";
  constexpr TextView kSuffix = u".tmp";
  constexpr size_t kDigits = 12;
  if (name.size() != kPrefix.size() + kDigits + kSuffix.size()) return false;
  if (name.substr(0, kPrefix.size()) != kPrefix || name.substr(kPrefix.size() + kDigits) != kSuffix) return false;
  for (char16_t c : name.substr(kPrefix.size(), kDigits)) {
    const bool hex = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f');
    if (!hex) return false;
  }
  return true;
}

namespace {

uint64_t HexValue(TextView digits) {
  uint64_t value = 0;
  for (const char16_t c : digits) value = (value << 4) | static_cast<uint64_t>(c <= u'9' ? c - u'0' : c - u'a' + 10);
  return value;
}

}  // namespace

int64_t TempNameNumber(TextView name) {
  if (IsTempFileName(name)) return static_cast<int64_t>(HexValue(name.substr(8, 12)));
  if (!MayBeTakenUp(name)) return -1;
  // Above the plain names' numbers; two resumable names may share a place,
  // which only makes one look taken while the other is marked.
  uint64_t mixed = (HexValue(name.substr(9, 12)) << 16) ^ HexValue(name.substr(22, 12));
  mixed = (mixed ^ (mixed >> 29)) * 0xBF58476D1CE4E5B9ULL;
  mixed ^= mixed >> 32;
  constexpr uint64_t kPlainNames = uint64_t{1} << 48;
  return static_cast<int64_t>(kPlainNames + (mixed % ((uint64_t{1} << 62) - kPlainNames)));
}

}  // namespace quenda
