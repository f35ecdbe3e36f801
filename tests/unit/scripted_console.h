// The console of a unit test: standard output and error captured, answers
// piped in, no key events.
#pragma once

#include <algorithm>
#include <memory>
#include <string>

#include "console/console.h"
#include "platform/errors.h"

namespace quenda::testing_support {

// No key events: answers come from a piped stream, whose end is Escape.
class NoConsoleKeys : public KeyInput {
 public:
  bool IsConsole() override { return false; }
  int Pending() override { return -1; }
  bool Read(platform::InputEvent&) override { return false; }
};

// A keyboard: each character of the answers is one key press, typed only
// when the program waits for it; when they are used up the console is gone.
class TypedKeys : public KeyInput {
 public:
  explicit TypedKeys(std::string keys) : keys_(std::move(keys)) {}
  bool IsConsole() override { return true; }
  int Pending() override { return 0; }
  bool Read(platform::InputEvent& event) override {
    if (read_ == keys_.size()) return false;
    const char16_t c = static_cast<unsigned char>(keys_[read_++]);
    event = {platform::kKeyEventType, true, c, c};
    return true;
  }

 private:
  std::string keys_;
  size_t read_ = 0;
};

// The console of one test: redirected output captured as UTF-8, answers
// piped in, or typed on a keyboard.
class ScriptedConsole {
 public:
  explicit ScriptedConsole(std::string answers, bool keyboard = false)
      : answers_(std::move(answers)), typed_(answers_) {
    SetKeyInput(keyboard ? static_cast<KeyInput*>(&typed_) : &keys_);
    SetInputChannel(std::make_unique<InputChannel>(
        [this](char* buffer, size_t size, uint32_t&) {
          const size_t n = std::min(size, answers_.size() - read_);
          answers_.copy(buffer, n, read_);
          read_ += n;
          return static_cast<long>(n);
        },
        platform::kUtf8CodePage));
    SetOutputChannel(std::make_unique<OutputChannel>(
        [this](const char* data, size_t size) {
          if (failing_) return platform::kErrNoData;
          output.append(data, size);
          return 0u;
        },
        platform::kUtf8CodePage, true));
    SetErrorChannel(std::make_unique<OutputChannel>(
        [this](const char* data, size_t size) {
          errors.append(data, size);
          return 0u;
        },
        platform::kUtf8CodePage, true));
    ConsoleState.Redirected = true;
  }
  ~ScriptedConsole() {
    SetKeyInput(nullptr);
    SetInputChannel(nullptr);
    SetOutputChannel(nullptr);
    SetErrorChannel(nullptr);
    ConsoleState = TConsoleState{};
  }
  ScriptedConsole(const ScriptedConsole&) = delete;
  ScriptedConsole& operator=(const ScriptedConsole&) = delete;

  // From now on standard output cannot be written: its reader has gone.
  void FailOutput() { failing_ = true; }

  std::string output;
  std::string errors;  // standard error

 private:
  NoConsoleKeys keys_;
  bool failing_ = false;
  std::string answers_;
  TypedKeys typed_;
  size_t read_ = 0;
};

}  // namespace quenda::testing_support
