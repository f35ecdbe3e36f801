/*
 * Turns the process's command line, or a list handed in, into switches and plain arguments. The
 * process arguments come from the installed reader, the raw line or the argument vector, are
 * joined with "|" into one text and divided at "|" again. TParamClass then scans each piece for
 * switch characters; a list passed by the caller enters at this last stage. The installed reader
 * is shared by the whole process, so it must be replaced before the arguments are read.
 */
#include "params/command_line.h"

#include <utility>

#include "platform/locale.h"
#include "platform/command_line.h"

namespace quenda {

// ---------------------------------------------------------------- TCharSet

TCharSet::TCharSet(std::initializer_list<unsigned char> members) {
  for (unsigned char member : members) Include(member);
}

void TCharSet::Include(unsigned char member) { members_.set(member); }

// The range test comes first because bitset::test throws for a position of 256 or more.
bool TCharSet::Contains(char16_t c) const { return c < 256 && members_.test(c); }

// ------------------------------------------------------------- TParamClass

TParamClass::TParamClass(const std::vector<Text>& parameters, TCharSet switch_characters,
                         bool upper_case_letter) {
  if (parameters.empty()) {
    // Process arguments are divided at "|" on this way, so a|b counts as two; texts in a caller's
    // list keep their "|".
    ParseParameters(SplitArguments(u""), switch_characters, upper_case_letter);
  } else {
    ParseParameters(parameters, switch_characters, upper_case_letter);
  }
}

TParamClass::~TParamClass() { ClearLists(); }

Text TParamClass::GetDateien(int32_t index) const {
  // Index 0 would wrap to a huge size_t in the subtraction below, so the range is tested before
  // it.
  if (index < 1 || index > DateienCount()) return Text();
  return dateien_[static_cast<size_t>(index - 1)];
}

Text TParamClass::GetParameter(int32_t index) const {
  if (index < 1 || index > ParameterCount()) return Text();
  return parameter_[static_cast<size_t>(index - 1)];
}

int32_t TParamClass::DateienCount() const { return static_cast<int32_t>(dateien_.size()); }

int32_t TParamClass::ParameterCount() const { return static_cast<int32_t>(parameter_.size()); }

void TParamClass::ClearLists() {
  dateien_.clear();
  parameter_.clear();
}

void TParamClass::ParseParameters(const std::vector<Text>& parameters, TCharSet switch_characters,
                                  bool upper_case_letter) {
  ClearLists();
  for (const Text& text : parameters) {
    Text item;
    bool is_switch = false;
    for (char16_t c : text) {
      // A switch character ends the item before it and starts a switch;
      // from here on everything in this text is stored as switches.
      if (switch_characters.Contains(c)) {
        // The flag still describes the item before this character: with "/" as switch character,
        // a/b/c stores a as plain, then /b and /c. A leading switch character stores nothing, as
        // the item is still empty.
        StoreItem(item, is_switch, upper_case_letter);
        is_switch = true;
      }
      item.push_back(c);
    }
    StoreItem(item, is_switch, upper_case_letter);
  }
}

void TParamClass::StoreItem(Text& item, bool is_switch, bool upper_case_letter) {
  item = Trim(item);
  if (item.empty()) return;
  if (is_switch) {
    // Only the letter after the switch character is upper-cased: /abc gives /Abc.
    if (upper_case_letter && item.size() >= 2) {
      const Text upper = platform::UpperCase(TextView(item).substr(1, 1));
      if (!upper.empty()) item[1] = upper[0];
    }
    parameter_.push_back(item);
  } else {
    dateien_.push_back(item);
  }
  item.clear();
}

// ---------------------------------------------------------- free functions

namespace {

ArgumentReader& InstalledReader() {
  // Built on first use, so it is ready even when called during static initialization.
  static ArgumentReader reader;
  return reader;
}

std::vector<Text> ReadArguments() {
  const ArgumentReader& reader = InstalledReader();
  // Calling an empty std::function would throw, so it selects ProcessArguments instead.
  return reader ? reader() : ProcessArguments();
}

}  // namespace

Text JoinArguments(TextView text) {
  if (!text.empty()) return Text(text);
  return JoinArgumentList(ReadArguments());
}

std::vector<Text> SplitArguments(TextView text) {
  const Text joined = JoinArguments(text);
  std::vector<Text> items;
  size_t start = 0;
  while (start < joined.size()) {
    size_t end = joined.find(u'|', start);
    if (end == Text::npos) end = joined.size();
    // Empty runs are dropped: a||b| gives a and b.
    if (end > start) items.push_back(joined.substr(start, end - start));
    start = end + 1;
  }
  return items;
}

Text JoinArgumentList(const std::vector<Text>& arguments) {
  Text result;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const Text argument = Trim(arguments[i]);
    if (argument.empty()) continue;
    result += argument;
    // The test looks at the position, not at what follows: "a" and a blank argument give "a|",
    // whose empty tail SplitArguments skips.
    if (i + 1 < arguments.size()) result.push_back(u'|');
  }
  return result;
}

std::vector<Text> CommandLineItems(TextView command_line) {
  // U+0000 ends the line as the end of the text does.
  auto at = [command_line](size_t i) -> char16_t {
    return i < command_line.size() ? command_line[i] : u'\0';
  };
  std::vector<Text> items;
  size_t pos = 0;
  for (;;) {
    // Blanks, control characters and pairs of double quotes, in any mix.
    for (;;) {
      while (at(pos) != u'\0' && at(pos) <= u' ') ++pos;
      if (at(pos) == u'"' && at(pos + 1) == u'"') {
        pos += 2;
      } else {
        break;
      }
    }
    Text item;
    while (at(pos) > u' ') {
      // Quotes may open inside an item and do not end it: a"b c"d gives ab cd.
      if (at(pos) == u'"') {
        ++pos;
        while (at(pos) != u'\0' && at(pos) != u'"') item.push_back(at(pos++));
        if (at(pos) == u'"') ++pos;
      } else {
        item.push_back(at(pos++));
      }
    }
    // Only the end of the line gives an empty item.
    if (item.empty()) break;
    items.push_back(std::move(item));
  }
  return items;
}

std::vector<Text> CommandLineArguments(TextView command_line) {
  std::vector<Text> items = CommandLineItems(command_line);
  // Erasing from an empty vector is undefined, and a blank line has no items.
  if (!items.empty()) items.erase(items.begin());
  return items;
}

std::vector<Text> ProcessArguments() {
  if (const auto command_line = platform::RawCommandLine()) return CommandLineArguments(*command_line);
  return platform::ArgumentVector();
}

ArgumentReader ReplaceArgumentReader(ArgumentReader reader) {
  // TParamClass objects already built keep their lists; only later reads use the new reader.
  return std::exchange(InstalledReader(), std::move(reader));
}

}  // namespace quenda
