#include "system/error_texts.h"

#include "platform/errors.h"

namespace quenda {

const char16_t* const kTimeNotCarried = u"Änderungszeit vom Ziel nicht übernommen";
const char16_t* const kAttributesNotCarried = u"Attribute vom Ziel nicht übernommen";

namespace {

struct Reason {
  uint32_t error;
  const char16_t* text;
};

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
};

}  // namespace

Text ReasonText(uint32_t error) {
  for (const Reason& reason : kReasons) {
    if (reason.error == error) return reason.text;
  }
  return Format(u"Systemfehler %s", {IntToText(static_cast<int64_t>(error))});
}

}  // namespace quenda
