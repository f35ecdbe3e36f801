/*
 * Builds exceptions that hold their message both as UTF-16 and as UTF-8 bytes, and turns channel
 * error codes into German messages.
 */
#include "common/exceptions.h"

namespace quenda {

// what_ converts the member, not the moved-from parameter; this relies on message_ being declared
// before what_.
Exception::Exception(Text message) : message_(std::move(message)), what_(TextToUtf8(message_)) {}

Text EInOutError::MessageFor(uint32_t error_code) {
  switch (error_code) {
    case 2: return u"Datei nicht gefunden";
    case 3: return u"Ungültiger Dateiname";
    case 4: return u"Zu viele geöffnete Dateien";
    case 5: return u"Dateizugriff verweigert";
    case 100: return u"Versuch hinter dem Dateiende zu lesen";
    case 101: return u"Zu wenig Speicherplatz";
    case 106: return u"Ungültige numerische Eingabe";
    default: return Format(u"E/A-Fehler %d", {IntToText(error_code)});
  }
}

EInOutError::EInOutError(uint32_t error_code)
    : Exception(MessageFor(error_code)), error_code_(error_code) {}

}  // namespace quenda
