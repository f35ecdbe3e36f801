// key_probe: drives the console layer's key operations by real key presses,
// so that a terminal test can type keys and read the outcome on the screen.
// It starts the way the program does and then runs one of these modes:
//
//   choose [ALLOWED [DEFAULT [LINES]]]
//                               "Wahl: " and ChooseKey(ALLOWED, DEFAULT, 27),
//                               then "Ergebnis: <code> <letter>"; again until
//                               ChooseKey answers 27 (Escape).
//                               ALLOWED defaults to "jn", DEFAULT to "j";
//                               DEFAULT "_" stands for a blank. LINES lines
//                               ("Zeile <n>") come before "Bereit".
//   readkey                     "Taste: U+XXXX" for every ReadKey result,
//                               until Escape (27).
//   escape [ROUNDS]             waits until input is pending, gives the
//                               burst a moment to arrive, polls
//                               EscapePressed once and writes
//                               "<n>: Escape ja|nein, Rest ja|nein" (Rest:
//                               whether input is still pending afterwards).
//                               ROUNDS (default 1) rounds.
//   stop                        polls EscapePressed once, as a copy does,
//                               then stops itself (SIGSTOP) and ends when
//                               continued, without reading a key.
//
// Every mode writes "Bereit" once it waits for keys and "Ende" before it
// returns; every line goes through WriteLine.
#include <chrono>
#include <csignal>
#include <cstdint>
#include <thread>
#include <vector>

#include "console/console.h"
#include "platform/command_line.h"
#include "platform/startup.h"
#include "common/text.h"

namespace {

using quenda::Text;
using quenda::TextView;

Text Hex4(char16_t c) {
  static const char16_t kDigits[] = u"0123456789ABCDEF";
  Text result = u"U+";
  for (int shift = 12; shift >= 0; shift -= 4) result += kDigits[(c >> shift) & 0xF];
  return result;
}

// A decimal number argument; false when it is none.
bool ParseCount(const Text& text, long& count) {
  count = 0;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') return false;
    count = count * 10 + (c - u'0');
  }
  return !text.empty();
}

int RunChoose(const std::vector<Text>& args) {
  const Text allowed = args.size() > 1 ? args[1] : Text(u"jn");
  char16_t default_char = u'j';
  if (args.size() > 2 && !args[2].empty()) default_char = args[2] == u"_" ? u' ' : args[2][0];
  long lines = 0;
  if (args.size() > 3 && !ParseCount(args[3], lines)) return 2;
  for (long line = 1; line <= lines; ++line) quenda::WriteLine(u"Zeile " + quenda::IntToText(line));
  quenda::WriteLine(u"Bereit");
  for (;;) {
    quenda::WriteText(u"Wahl: ");
    const char16_t answer = quenda::ChooseKey(allowed, default_char, 27);
    quenda::WriteLine(u"");
    Text line = u"Ergebnis: " + quenda::IntToText(answer);
    if (answer >= 32) line += Text(u" ") + answer;
    quenda::WriteLine(line);
    if (answer == 27) break;
  }
  return 0;
}

int RunReadKey() {
  quenda::WriteLine(u"Bereit");
  for (;;) {
    const char16_t key = quenda::ReadKey();
    quenda::WriteLine(u"Taste: " + Hex4(key));
    if (key == 27) break;
  }
  return 0;
}

int RunEscape(const std::vector<Text>& args) {
  long rounds = 1;
  if (args.size() > 1 && !ParseCount(args[1], rounds)) return 2;
  quenda::WriteLine(u"Bereit");
  for (long round = 1; round <= rounds; ++round) {
    while (!quenda::KeyAvailable()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // A terminal sends the bytes of one burst of keys together; the pause
    // only makes sure the whole burst is pending before the single poll.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const bool escape = quenda::EscapePressed();
    const bool rest = quenda::KeyAvailable();
    quenda::WriteLine(quenda::IntToText(round) + u": Escape " + (escape ? u"ja" : u"nein") + u", Rest " +
                      (rest ? u"ja" : u"nein"));
  }
  return 0;
}

int RunStop() {
  quenda::EscapePressed();
  quenda::WriteLine(u"Bereit");
  raise(SIGSTOP);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  quenda::platform::StartPlatform(argc, argv);
  quenda::StartConsole();
  const std::vector<Text> args = quenda::platform::ArgumentVector();
  const Text mode = args.empty() ? Text() : args[0];
  int rc = 2;
  if (mode == u"choose") {
    rc = RunChoose(args);
  } else if (mode == u"readkey") {
    rc = RunReadKey();
  } else if (mode == u"escape") {
    rc = RunEscape(args);
  } else if (mode == u"stop") {
    rc = RunStop();
  } else {
    quenda::WriteLine(u"Aufruf: key_probe choose [ERLAUBT [VORGABE [ZEILEN]]] | readkey | escape [RUNDEN] | stop");
  }
  if (rc == 0) quenda::WriteLine(u"Ende");
  quenda::CloseOutputChannel();
  return rc;
}
