/*
 * Prints the German help text and pauses for a key whenever the window would fill up. ShowHelp
 * sends each text through HelpLine, which counts its lines before writing it, so a pause falls
 * between texts and never inside one. The count lives in line_counter_, which ShowHelp sets first;
 * help written past HelpLine would go uncounted.
 */
#include "app/help.h"

#include "console/console.h"
#include "platform/command_line.h"
#include "platform/paths.h"
#include "platform/sound.h"
#include "system/path_parts.h"

namespace quenda {

Text ProgramFileName() { return FileNamePart(platform::ModuleFileName()); }

void HelpScreen::HelpLine(TextView text) {
  // A text has one line more than it has line breaks: the /W:n entry holds three, so n is 3 and it
  // counts as 4 lines. Each search resumes two characters on, past the pair just found.
  int32_t n = 0;
  for (size_t at = text.find(u"\r\n"); at != TextView::npos; at = text.find(u"\r\n", at + 2)) ++n;
  line_counter_ += n + 1;
  // Tested with the new text already counted: in a window of 25 lines the limit is 23, so a text
  // that takes the count from 22 to 23 waits for a key first. Redirected output never waits.
  if (!ConsoleState.Redirected && line_counter_ >= ConsoleState.WindowHeight - 2) {
    WriteScreenText(u"Taste drücken zum Fortsetzen...");
    WaitForKey();
    WriteScreenText(u"\r\n");
    // The new page starts with the text still to be written, hence not at zero.
    line_counter_ = n + 1;
  }
  WriteLine(text);
}

void HelpScreen::ShowHelp(bool beep) {
  // Four lines count as used from the start, so the first pause comes sooner.
  line_counter_ = 4;
  if (beep) platform::AlertBeep();
  const Text program = ProgramFileName();
  HelpLine(u"Dieses Programm kopiert Dateien und Ordner mit allen Attributen.");
  HelpLine(u"");
  HelpLine(Format(u"Syntax: %s <Quellordner> <Zielordner> [%s|%s|%s|%s] [%s] [%s]\r\n"
                  u"        [%s] [%s|%s] [%s|%s]",
                  {program, u"/A", u"/I", u"/U", u"/D", u"/V", u"/P", u"/W:n", u"/L:datei", u"/L+:datei", u"/?",
                   u"/H"}));
  HelpLine(u"");
  // The spaces after a placeholder depend on the length of what replaces it: "Quellordner" (11)
  // plus 2 and "/A" (2) plus 11 both put the equals sign after 13 characters.
  HelpLine(Format(u"%s  =  Ordner, aus dem die Dateien kopiert werden sollen. Wildcards\r\n"
                  u"                (*?) können auch angegeben werden.",
                  {u"Quellordner"}));
  HelpLine(Format(u"%s   =  Ordner, in den die Dateien kopiert werden sollen.", {u"Zielordner"}));
  HelpLine(Format(u"%s           =  Ersetzt vorhandene Dateien.", {u"/A"}));
  HelpLine(Format(u"%s           =  Eine gleichnamige Datei bleibt unberührt. Die zu kopierende\r\n"
                  u"                Datei wird nicht kopiert.",
                  {u"/I"}));
  HelpLine(Format(u"%s           =  Eine gleichnamige Datei bleibt unberührt. Die zu kopierende\r\n"
                  u"                Datei wird umbenannt.",
                  {u"/U"}));
  HelpLine(Format(u"%s           =  Eine gleichnamige Datei wird nur ersetzt, wenn die zu\r\n"
                  u"                kopierende Datei neuer ist.",
                  {u"/D"}));
  HelpLine(Format(u"%s           =  Es werden auch Unterverzeichnisse durchsucht.", {u"/V"}));
  HelpLine(Format(u"%s           =  Prüft jede Kopie: liest sie vom Ziel zurück und vergleicht\r\n"
                  u"                sie mit der Quelle.",
                  {u"/P"}));
  HelpLine(Format(u"%s         =  Wartet bis zu n Sekunden auf ein Ziel oder eine Quelle, die\r\n"
                  u"                nicht mehr antwortet (Netzwerk); Vorgabe 120, 0 wartet nicht.\r\n"
                  u"                Auf eine Datei, die ein anderes Programm verwendet, wird\r\n"
                  u"                bis zu 10 Sekunden gewartet (höchstens n).",
                  {u"/W:n"}));
  HelpLine(Format(u"%s     =  Schreibt alle Zeilen des Laufs, auch die Gründe der Fehler,\r\n"
                  u"                in die Datei (UTF-8), mit Befehlszeile, Beginn und Ende;\r\n"
                  u"                %s hängt an die Datei an.",
                  {u"/L:datei", u"/L+:datei"}));
  HelpLine(Format(u"%s oder %s   =  Zeigt diese Hilfe.", {u"/?", u"/H"}));
  HelpLine(u"");
  // The example paths follow the platform: drive letters where it has them, otherwise quoted paths
  // from the root.
  if (platform::PathsHaveDrives()) {
    HelpLine(Format(u"Beispiel1: %s %s %s", {program, u"c:\\Musik\\*.mp3", u"d:\\Sicherung\\"}));
    HelpLine(Format(u"Beispiel2: %s %s %s %s", {program, u"f:\\*.txt", u"x:\\Test\\Texte\\", u"/U"}));
    HelpLine(Format(u"Beispiel3: %s %s %s %s %s",
                    {program, u"c:\\Dokumente\\*.doc", u"e:\\Doks\\", u"/A", u"/V"}));
  } else {
    // The shell keeps a "\" only in quotes.
    HelpLine(Format(u"Beispiel1: %s %s %s", {program, u"'\\home\\me\\Musik\\*.mp3'", u"'\\media\\stick\\Sicherung\\'"}));
    HelpLine(Format(u"Beispiel2: %s %s %s %s", {program, u"'\\home\\me\\*.txt'", u"'\\tmp\\Test\\Texte\\'", u"/U"}));
    HelpLine(Format(u"Beispiel3: %s %s %s %s %s",
                    {program, u"'\\home\\me\\Dokumente\\*.doc'", u"'\\media\\stick\\Doks\\'", u"/A", u"/V"}));
  }
  HelpLine(u"");
}

}  // namespace quenda
