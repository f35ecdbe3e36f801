// The program's exception family. Every exception the program raises derives
// from Exception and carries its class name, so the main guard can report it
// as "ClassName: message".
#pragma once

#include <cstdint>
#include <exception>

#include "common/text.h"

namespace quenda {

class Exception : public std::exception {
 public:
  explicit Exception(Text message);
  const Text& Message() const { return message_; }
  virtual Text ClassName() const { return u"Exception"; }
  const char* what() const noexcept override { return what_.c_str(); }

 private:
  Text message_;
  std::string what_;
};

// A failed read or write of a standard text channel.
class EInOutError : public Exception {
 public:
  explicit EInOutError(uint32_t error_code);
  uint32_t ErrorCode() const { return error_code_; }
  Text ClassName() const override { return u"EInOutError"; }

  // The German message for a channel error code.
  static Text MessageFor(uint32_t error_code);

 private:
  uint32_t error_code_;
};

// A failure of the file layer while one file is copied (open, create,
// read, write, replace). Its message is never shown to the user.
class EFileError : public Exception {
 public:
  EFileError(Text message, uint32_t error_code)
      : Exception(std::move(message)), error_code_(error_code) {}
  uint32_t ErrorCode() const { return error_code_; }
  Text ClassName() const override { return u"EFileError"; }

 private:
  uint32_t error_code_;
};

}  // namespace quenda
