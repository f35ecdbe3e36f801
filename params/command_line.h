// The command-line splitter: divides the process arguments into switches and plain
// arguments (Dateien).
#pragma once

#include <bitset>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <vector>

#include "common/text.h"

namespace quenda {

// A set of 8-bit characters. A text character belongs to it only when its
// code is below 256 and that code is a member.
class TCharSet {
 public:
  TCharSet() = default;
  // The set of the given characters: TCharSet{'/'}.
  TCharSet(std::initializer_list<unsigned char> members);

  void Include(unsigned char member);
  bool Contains(char16_t c) const;

 private:
  std::bitset<256> members_;
};

// The switches and plain arguments of an argument list. All work is done in
// the constructor; afterwards the lists are only read, through 1-based
// indexes that answer an empty text out of range.
class TParamClass {
 public:
  // An empty parameters list stands for the process arguments
  // (SplitArguments of an empty text). Each character of switch_characters
  // starts a switch; with upper_case_letter the letter after it is upper-cased.
  TParamClass(const std::vector<Text>& parameters, TCharSet switch_characters, bool upper_case_letter);
  virtual ~TParamClass();

  TParamClass(const TParamClass&) = delete;
  TParamClass& operator=(const TParamClass&) = delete;

  // Item index (from 1) of the plain arguments; empty text out of range.
  Text GetDateien(int32_t index) const;
  // Item index (from 1) of the switches; empty text out of range.
  Text GetParameter(int32_t index) const;

  Text Dateien(int32_t index) const { return GetDateien(index); }
  Text Parameter(int32_t index) const { return GetParameter(index); }
  int32_t DateienCount() const;
  int32_t ParameterCount() const;

 private:
  void ClearLists();
  void ParseParameters(const std::vector<Text>& parameters, TCharSet switch_characters,
                       bool upper_case_letter);
  // Stores the collected item, trimmed, as a switch or a plain argument and
  // empties it; an item that is empty after trimming is dropped.
  void StoreItem(Text& item, bool is_switch, bool upper_case_letter);

  std::vector<Text> dateien_;
  std::vector<Text> parameter_;
};

// The given text when it is not empty, otherwise the process arguments
// joined by JoinArgumentList.
Text JoinArguments(TextView text);

// The maximal runs of characters other than "|" in the text, untrimmed; an
// empty text stands for JoinArguments of an empty text.
std::vector<Text> SplitArguments(TextView text);

// The arguments, each trimmed of U+0000..U+0020, joined with "|". An
// argument that is empty after trimming adds nothing, not even a separator;
// every other argument but the last is followed by "|".
Text JoinArgumentList(const std::vector<Text>& arguments);

// The items of a Windows command line, the program path first: blanks,
// control characters and pairs of double quotes before an item are skipped;
// a double quote opens a stretch taken unchanged up to the next double quote
// or the end, and both quotes are dropped; a backslash is an ordinary
// character. The items end before the first one that comes out empty.
std::vector<Text> CommandLineItems(TextView command_line);

// The arguments of a command line: its items without the program path.
std::vector<Text> CommandLineArguments(TextView command_line);

// The arguments of this process: those of the raw command line where the
// system keeps one, else the already divided argument vector.
std::vector<Text> ProcessArguments();

// Where JoinArguments reads the process arguments from: ProcessArguments
// unless another reader has been put in place (tests feed their own command
// lines this way). An empty reader restores ProcessArguments. Answers the
// reader that was in place before.
using ArgumentReader = std::function<std::vector<Text>()>;
ArgumentReader ReplaceArgumentReader(ArgumentReader reader);

}  // namespace quenda
