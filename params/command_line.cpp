#include "params/command_line.h"

#include <utility>

#include "platform/locale.h"
#include "platform/process.h"

namespace quenda {

// ---------------------------------------------------------------- TCharSet

TCharSet::TCharSet(std::initializer_list<unsigned char> members) {
  for (unsigned char member : members) Include(member);
}

void TCharSet::Include(unsigned char member) { FMembers.set(member); }

bool TCharSet::Contains(char16_t c) const { return c < 256 && FMembers.test(c); }

// ------------------------------------------------------------- TParamClass

TParamClass::TParamClass(const std::vector<Text>& Parameters, TCharSet Parameterzeichen,
                         bool ParameterInGbS) {
  if (Parameters.empty()) {
    ParseParameters(SplitArguments(u""), Parameterzeichen, ParameterInGbS);
  } else {
    ParseParameters(Parameters, Parameterzeichen, ParameterInGbS);
  }
}

TParamClass::~TParamClass() { ClearLists(); }

Text TParamClass::GetDateien(int32_t Index) const {
  if (Index < 1 || Index > DateienCount()) return Text();
  return FDateien[static_cast<size_t>(Index - 1)];
}

Text TParamClass::GetParameter(int32_t Index) const {
  if (Index < 1 || Index > ParameterCount()) return Text();
  return FParameter[static_cast<size_t>(Index - 1)];
}

int32_t TParamClass::DateienCount() const { return static_cast<int32_t>(FDateien.size()); }

int32_t TParamClass::ParameterCount() const { return static_cast<int32_t>(FParameter.size()); }

void TParamClass::ClearLists() {
  FDateien.clear();
  FParameter.clear();
}

void TParamClass::ParseParameters(const std::vector<Text>& Parameters, TCharSet Parameterzeichen,
                                  bool ParameterInGbS) {
  ClearLists();
  for (const Text& text : Parameters) {
    Text item;
    bool isSwitch = false;
    for (char16_t c : text) {
      // A switch character ends the item before it and starts a switch;
      // from here on everything in this text is stored as switches.
      if (Parameterzeichen.Contains(c)) {
        StoreItem(item, isSwitch, ParameterInGbS);
        isSwitch = true;
      }
      item.push_back(c);
    }
    StoreItem(item, isSwitch, ParameterInGbS);
  }
}

void TParamClass::StoreItem(Text& Item, bool IsSwitch, bool ParameterInGbS) {
  Item = Trim(Item);
  if (Item.empty()) return;
  if (IsSwitch) {
    // Only the letter after the switch character is upper-cased: /abc gives /Abc.
    if (ParameterInGbS && Item.size() >= 2) {
      const Text upper = platform::UpperCase(TextView(Item).substr(1, 1));
      if (!upper.empty()) Item[1] = upper[0];
    }
    FParameter.push_back(Item);
  } else {
    FDateien.push_back(Item);
  }
  Item.clear();
}

// ---------------------------------------------------------- free functions

namespace {

ArgumentReader& InstalledReader() {
  static ArgumentReader reader;
  return reader;
}

std::vector<Text> ReadArguments() {
  const ArgumentReader& reader = InstalledReader();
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
    if (i + 1 < arguments.size()) result.push_back(u'|');
  }
  return result;
}

std::vector<Text> CommandLineItems(TextView commandLine) {
  // U+0000 ends the line as the end of the text does.
  auto at = [commandLine](size_t i) -> char16_t {
    return i < commandLine.size() ? commandLine[i] : u'\0';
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

std::vector<Text> CommandLineArguments(TextView commandLine) {
  std::vector<Text> items = CommandLineItems(commandLine);
  if (!items.empty()) items.erase(items.begin());
  return items;
}

std::vector<Text> ProcessArguments() {
  if (const auto commandLine = platform::RawCommandLine()) return CommandLineArguments(*commandLine);
  return platform::ArgumentVector();
}

ArgumentReader ReplaceArgumentReader(ArgumentReader reader) {
  return std::exchange(InstalledReader(), std::move(reader));
}

}  // namespace quenda
