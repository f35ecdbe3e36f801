// Fuzz target for the command-line splitter: raw command lines through
// CommandLineItems, argument lists through JoinArgumentList and
// SplitArguments, and both kinds of list through TParamClass. Every
// property checked here holds for any input; a violation aborts.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "params/command_line.h"
#include "common/text.h"

namespace {

using quenda::Text;

void Check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "splitter property broken: %s\n", what);
    std::abort();
  }
}

bool IsBlank(char16_t c) { return c <= u' '; }

// The characters of a text other than "|".
Text WithoutBars(const Text& text) {
  Text rest;
  for (char16_t c : text) {
    if (c != u'|') rest.push_back(c);
  }
  return rest;
}

// A split of trimmed arguments: no empty item, no "|" inside one, and
// together the items hold every other character of the arguments, in order.
void CheckSplit(const std::vector<Text>& items, const std::vector<Text>& arguments, const char* what) {
  Text expected;
  for (const Text& argument : arguments) expected += WithoutBars(quenda::Trim(argument));
  Text got;
  for (const Text& item : items) {
    Check(!item.empty() && item.find(u'|') == Text::npos, what);
    got += item;
  }
  Check(got == expected, what);
}

// The input as UTF-16 code units (two bytes each, little-endian), so that
// every code unit appears: NUL, quotes, surrogates, "|" and "/".
Text Units(const uint8_t* data, size_t size) {
  Text text;
  for (size_t i = 0; i + 1 < size; i += 2) {
    text.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
  }
  return text;
}

// The lists of a TParamClass with "/" as switch character: nothing empty,
// nothing with blanks at its ends, every switch starting with "/", one
// switch per "/" of the input, and empty texts out of range.
void CheckParamClass(const std::vector<Text>& list, bool upper) {
  const quenda::TParamClass params(list, quenda::TCharSet{'/'}, upper);
  size_t slashes = 0;
  for (const Text& text : list) {
    for (char16_t c : text) slashes += c == u'/' ? 1 : 0;
  }
  const bool is_process_list = list.empty();
  if (!is_process_list) {
    Check(static_cast<size_t>(params.ParameterCount()) == slashes, "one switch per switch character");
  }
  for (int32_t i = 1; i <= params.DateienCount(); ++i) {
    const Text item = params.Dateien(i);
    Check(!item.empty(), "no empty plain argument");
    Check(!IsBlank(item.front()) && !IsBlank(item.back()), "plain argument trimmed");
    Check(item.find(u'/') == Text::npos, "no switch character in a plain argument");
  }
  for (int32_t i = 1; i <= params.ParameterCount(); ++i) {
    const Text item = params.Parameter(i);
    Check(!item.empty() && item.front() == u'/', "switch starts with its character");
    Check(!IsBlank(item.back()), "switch trimmed");
    Check(item.find(u'/', 1) == Text::npos, "one switch character per switch");
  }
  for (int32_t index : {0, -1, params.DateienCount() + 1}) Check(params.Dateien(index).empty(), "Dateien out of range");
  for (int32_t index : {0, -1, params.ParameterCount() + 1}) {
    Check(params.Parameter(index).empty(), "Parameter out of range");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  const Text line = Units(data + 1, size - 1);

  // A raw command line: no item is empty or holds a double quote, and the
  // arguments are the items after the program path.
  const std::vector<Text> items = quenda::CommandLineItems(line);
  for (const Text& item : items) {
    Check(!item.empty(), "no empty command-line item");
    Check(item.find(u'"') == Text::npos, "no double quote in an item");
  }
  std::vector<Text> arguments = quenda::CommandLineArguments(line);
  Check(arguments.size() == (items.empty() ? 0 : items.size() - 1), "arguments follow the program path");

  // The same text cut at NUL into an argument list, as a shell hands it over.
  if ((mode & 1) != 0) {
    arguments.clear();
    size_t start = 0;
    while (start <= line.size()) {
      size_t end = line.find(u'\0', start);
      if (end == Text::npos) end = line.size();
      arguments.push_back(line.substr(start, end - start));
      start = end + 1;
    }
  }

  // Joining and splitting again gives the "|"-free runs of every trimmed
  // argument. The separators the join adds never stand at the start or two
  // in a row: with no "|" inside the arguments, neither does any "|".
  const Text joined = quenda::JoinArgumentList(arguments);
  bool bar_inside = false;
  for (const Text& argument : arguments) bar_inside = bar_inside || argument.find(u'|') != Text::npos;
  if (!bar_inside) {
    Check(joined.empty() || joined.front() != u'|', "join does not start with a separator");
    Check(joined.find(u"||") == Text::npos, "no empty item between separators");
  }
  // (An empty text would stand for the process arguments: not split here.)
  const std::vector<Text> split = joined.empty() ? std::vector<Text>() : quenda::SplitArguments(joined);
  if (!joined.empty()) CheckSplit(split, arguments, "split of the join gives the arguments' runs");

  // The process arguments read through an installed reader.
  const quenda::ArgumentReader previous = quenda::ReplaceArgumentReader([&arguments] { return arguments; });
  const std::vector<Text> process_split = quenda::SplitArguments(u"");
  Check(joined.empty() ? process_split.empty() : process_split == split, "split of the process arguments");
  CheckParamClass({}, (mode & 2) != 0);
  quenda::ReplaceArgumentReader(previous);

  // An explicit list is parsed item by item, without joining or trimming.
  if (!arguments.empty()) CheckParamClass(arguments, (mode & 2) != 0);

  // Arguments arrive as UTF-8 bytes on POSIX: every byte string survives
  // the round trip through the program's text unchanged.
  const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  Check(quenda::TextToUtf8(quenda::Utf8ToText(bytes)) == bytes, "UTF-8 round trip");
  Check(quenda::TextToUtf8(quenda::Utf8ToText(bytes, true)) == bytes, "file-name round trip");
  return 0;
}
