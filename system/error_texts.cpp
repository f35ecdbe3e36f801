/*
 * Turns a system error code into the German reason for a failure. Constant tables pair codes with
 * texts, and one lookup serves them all, so nothing here changes while the program runs.
 * ReasonText tries the narrower table for errors on the source before the general one and ends
 * with a text that names the number. OutputReasonText puts its own table in front and leaves the
 * rest to ReasonText.
 */
#include "system/error_texts.h"

#include "platform/errors.h"

namespace quenda {

const char16_t* const kTimeNotCarried = u"Änderungszeit vom Ziel nicht übernommen";
const char16_t* const kAttributesNotCarried = u"Attribute vom Ziel nicht übernommen";

namespace {

// The text points to a literal, which lives as long as the program, so the tables can be constexpr
// and a found pointer stays valid.
struct Reason {
  uint32_t error;
  const char16_t* text;
};

// The first match wins, so a second entry for the same code would never be reached. Different
// codes may share a text. This table is searched before the kErrPosixOnly test, so a code with
// that bit needs an entry here to get words instead of its errno.
constexpr Reason kReasons[] = {
    {platform::kErrFileNotFound, u"Datei nicht gefunden"},
    {platform::kErrPathNotFound, u"Ordner nicht gefunden"},
    {platform::kErrTooManyOpenFiles, u"Zu viele offene Dateien"},
    {platform::kErrAccessDenied, u"Zugriff verweigert"},
    {platform::kErrNotEnoughMemory, u"Nicht genug Arbeitsspeicher"},
    {platform::kErrWriteProtect, u"Ziel ist schreibgeschützt"},
    {platform::kErrNotReady, u"Laufwerk nicht bereit"},
    {platform::kErrGenFailure, u"Ein-/Ausgabefehler"},
    {platform::kErrSharingViolation, u"Datei wird von einem anderen Programm verwendet"},
    {platform::kErrLockViolation, u"Datei wird von einem anderen Programm verwendet"},
    {platform::kErrHandleEof, u"Quelle ist beim Kopieren kürzer geworden"},
    {platform::kErrNotSupported, u"Vom Ziel nicht unterstützt"},
    {platform::kErrBadNetPath, u"Netzwerkpfad nicht gefunden"},
    {platform::kErrBadNetName, u"Netzwerkname nicht gefunden"},
    {platform::kErrUnexpNetErr, u"Unerwarteter Netzwerkfehler"},
    {platform::kErrNetnameDeleted, u"Netzwerkverbindung getrennt"},
    {platform::kErrSemTimeout, u"Zeitüberschreitung im Netzwerk"},
    {platform::kErrNetworkUnreachable, u"Netzwerk nicht erreichbar"},
    {platform::kErrHostUnreachable, u"Rechner nicht erreichbar"},
    {platform::kErrConnectionAborted, u"Netzwerkverbindung abgebrochen"},
    {platform::kErrFileExists, u"Name auf dem Ziel schon vergeben"},
    {platform::kErrInvalidParameter, u"Vom Ziel abgelehnt (Name oder Wert ungültig)"},
    {platform::kErrAlreadyExists, u"Name auf dem Ziel schon vergeben"},
    {platform::kErrDiskFull, u"Kein Platz mehr auf dem Ziel"},
    {platform::kErrHandleDiskFull, u"Kein Platz mehr auf dem Ziel"},
    {platform::kErrInvalidName, u"Name auf dem Ziel nicht erlaubt"},
    {platform::kErrBadPathname, u"Name auf dem Ziel nicht erlaubt"},
    {platform::kErrFilenameTooLong, u"Pfad zu lang"},
    {platform::kErrBadFileType, u"Keine gewöhnliche Datei (Gerät, Pipe oder Socket)"},
    {platform::kErrDirectory, u"Ist ein Ordner"},
    {platform::kErrRequestAborted, u"Abgebrochen"},
    {platform::kErrCantResolveFilename, u"Verknüpfung führt ins Leere oder im Kreis"},
    {platform::kErrBrokenPipe, u"Empfänger der Ausgabe beendet"},
    {platform::kErrNoData, u"Empfänger der Ausgabe beendet"},
    {platform::kErrPipeNotConnected, u"Empfänger der Ausgabe beendet"},
    {platform::kErrBusy, u"Gerade nicht verfügbar (belegt)"},
    {platform::kErrFileTooLarge, u"Datei zu groß für das Ziel"},
    {platform::kErrFolderReplaced, u"Ordner wurde während des Kopierens ersetzt"},
    {platform::kErrFileReplaced, u"Datei wurde während des Kopierens ersetzt"},
    {platform::kErrNoSpecialFiles, u"Das Ziel kann keine Pipes, Sockets oder Geräte anlegen"},
    {platform::kErrNotDurable, u"Schreiben auf den Datenträger des Ziels fehlgeschlagen"},
    {platform::kErrProofFailed, u"Prüfung fehlgeschlagen (Inhalt auf dem Ziel weicht ab)"},
};

// Where the general text would blame the target or say nothing of the side:
// the texts of an error met on the source.
constexpr Reason kSourceReasons[] = {
    {platform::kErrInvalidParameter, u"Von der Quelle abgelehnt (Lesen nicht möglich)"},
    {platform::kErrNotSupported, u"Lesen von der Quelle nicht unterstützt"},
    {platform::kErrGenFailure, u"Lesefehler auf der Quelle"},
    {platform::kErrBusy, u"Quelle gerade nicht lesbar (belegt)"},
    {platform::kErrNotReady, u"Quelle nicht bereit"},
    {platform::kErrFileTooLarge, u"Quelle zu groß zum Lesen"},
    {platform::kErrDiskFull, u"Lesefehler auf der Quelle"},
    {platform::kErrWriteProtect, u"Lesefehler auf der Quelle"},
};

// The texts of a failed write to standard output.
constexpr Reason kOutputReasons[] = {
    {platform::kErrDiskFull, u"Kein Platz mehr für die Ausgabe"},
    {platform::kErrHandleDiskFull, u"Kein Platz mehr für die Ausgabe"},
    {platform::kErrAccessDenied, u"Schreiben der Ausgabe verweigert"},
    {platform::kErrGenFailure, u"Schreibfehler der Ausgabe"},
    {platform::kErrWriteProtect, u"Ausgabe ist schreibgeschützt"},
    {platform::kErrFileTooLarge, u"Ausgabe zu groß für ihre Datei"},
};

// N is taken from the array, so tables of different lengths share this search. A code without an
// entry gives nullptr, which the callers take as the sign to try the next source of a text.
template <size_t N>
const char16_t* Find(const Reason (&table)[N], uint32_t error) {
  for (const Reason& reason : table) {
    if (reason.error == error) return reason.text;
  }
  return nullptr;
}

}  // namespace

Text ReasonText(uint32_t error) {
  // The mark is read before the next line clears it. Find compares whole values, so a mark left in
  // would keep a plain code from matching and would also distort the number shown.
  const bool on_source = (error & platform::kErrOnSource) != 0;
  error &= ~platform::kErrOnSource;
  if (on_source) {
    // Only codes whose general text would mislead stand in this table. A marked kErrDiskFull
    // becomes "Lesefehler auf der Quelle", while a marked kErrAccessDenied is not found here and
    // gets its general text below.
    if (const char16_t* text = Find(kSourceReasons, error)) return text;
  }
  if (const char16_t* text = Find(kReasons, error)) return text;
  if ((error & platform::kErrPosixOnly) != 0) {
    // The flag bit is taken out first, so the number shown is the plain errno: the flag together
    // with 5 reads "errno 5".
    return Format(u"Unbekannter Fehler des Systems (errno %s)",
                  {IntToText(static_cast<int64_t>(error & ~platform::kErrPosixOnly))});
  }
  // Widening the unsigned code to 64 bits keeps a large one positive: 0x80004005 is shown as
  // 2147500037.
  return Format(u"Systemfehler %s", {IntToText(static_cast<int64_t>(error))});
}

Text OutputReasonText(uint32_t error) {
  // The code is looked up with its source mark still in place, as ReasonText deals with that.
  // kErrBrokenPipe has no entry here and gets its text from the general table.
  if (const char16_t* text = Find(kOutputReasons, error)) return text;
  return ReasonText(error);
}

}  // namespace quenda
