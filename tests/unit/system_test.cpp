// Path parts and the regional names.
#include <gtest/gtest.h>

#include "platform/paths.h"
#include "platform/locale.h"
#include "platform/errors.h"
#include "system/error_texts.h"
#include "system/path_parts.h"
#include "system/regional_names.h"

namespace quenda {
namespace {

// In each row folder and name joined give the path back, so neither may lose or repeat a
// character. The drive is cut out on its own and can overlap the name: for \\server\share the
// drive is the whole path while the name is still "share". The extension starts at the last dot of
// the name, dot included, so archiv.tar.gz gives .gz, .profil is all extension, and the dot in the
// folder a.b counts for nothing.
TEST(PathPartsTest, Parts) {
  const struct {
    Text path, folder, name, extension, drive;
  } cases[] = {
      {u"c:\\Musik\\*.mp3", u"c:\\Musik\\", u"*.mp3", u".mp3", u"c:"},
      {u"c:\\Musik\\", u"c:\\Musik\\", u"", u"", u"c:"},
      {u"d:Texte", u"d:", u"Texte", u"", u"d:"},
      {u"\\home\\me\\archiv.tar.gz", u"\\home\\me\\", u"archiv.tar.gz", u".gz", u""},
      {u"\\home\\a.b\\LIESMICH", u"\\home\\a.b\\", u"LIESMICH", u"", u""},
      {u"\\\\server\\share\\x\\.profil", u"\\\\server\\share\\x\\", u".profil", u".profil", u"\\\\server\\share"},
      {u"\\\\server\\share", u"\\\\server\\", u"share", u"", u"\\\\server\\share"},
      {u"\\\\server", u"\\\\", u"server", u"", u"\\\\server"},
      // The long forms of share and drive paths: the drive is the share,
      // as without the prefix.
      {u"\\\\?\\UNC\\server\\share\\x", u"\\\\?\\UNC\\server\\share\\", u"x", u"", u"\\\\?\\UNC\\server\\share"},
      {u"\\\\?\\unc\\server\\share", u"\\\\?\\unc\\server\\", u"share", u"", u"\\\\?\\unc\\server\\share"},
      {u"\\\\?\\c:\\x", u"\\\\?\\c:\\", u"x", u"", u"\\\\?\\c:"},
      {u"name", u"", u"name", u"", u""},
      // A ":" inside a name is a plain character on POSIX: only a drive
      // letter at the start ends a drive part.
      {u"\\home\\me\\12:30 Termin.txt", u"\\home\\me\\", u"12:30 Termin.txt", u".txt", u""},
      {u"\\home\\a:b\\log.2024-01-01T12:00", u"\\home\\a:b\\", u"log.2024-01-01T12:00", u".2024-01-01T12:00", u""},
      {u"\\home\\me\\x.y:z", u"\\home\\me\\", u"x.y:z", u".y:z", u""},
      {u"1:x", u"", u"1:x", u"", u""},
      {u"C:", u"C:", u"", u"", u"C:"},
  };
  for (const auto& c : cases) {
    // The rows carry no label, so the path itself tells which one failed.
    SCOPED_TRACE(TextToUtf8(c.path));
    EXPECT_EQ(FolderPart(c.path), c.folder);
    EXPECT_EQ(FileNamePart(c.path), c.name);
    EXPECT_EQ(ExtensionPart(c.path), c.extension);
    EXPECT_EQ(DrivePart(c.path), c.drive);
  }
  // The delimiter is added only where it is missing; a path that already ends in one comes back
  // unchanged, so a second call does no harm.
  EXPECT_EQ(WithTrailingDelimiter(u"c:\\x"), u"c:\\x\\");
  EXPECT_EQ(WithTrailingDelimiter(u"c:\\x\\"), u"c:\\x\\");
  // Paths are compared as the file system does: exactly.
  EXPECT_TRUE(platform::SamePath(u"\\tmp\\Ärger\\a.TXT", u"\\tmp\\Ärger\\a.TXT"));
  // The two paths differ in nothing but letter case, the umlaut included, so a comparison that
  // folds case in any way would fail here.
  EXPECT_FALSE(platform::SamePath(u"\\tmp\\Ärger\\a.TXT", u"\\TMP\\ärger\\A.txt"));
  EXPECT_FALSE(platform::SamePath(u"\\tmp\\a", u"\\tmp\\b"));
}

// The mapping goes character by character and keeps the length: ß stays one ß instead of becoming
// SS, and digits and the slash pass through.
TEST(UpperCaseTest, MapsUmlautsAndKeepsEscapedBytes) {
  Text text = u"äöüßéa1/";
  // A lone low surrogate, which is no letter. Its low byte E4 would be ä in Latin-1, so a mapping
  // that looked at that byte alone would wrongly change it.
  text.push_back(char16_t{0xDCE4});
  Text expected = u"ÄÖÜßÉA1/";
  expected.push_back(char16_t{0xDCE4});
  EXPECT_EQ(platform::UpperCase(text), expected);
}

// The tables are changed in place, with a different rule for each. Short day names lose one final
// dot at most: "Mo.." becomes "Mo.", "." becomes empty, and an empty name stays empty. Short month
// names are matched without regard to case, so "jan" and "JAN" both become "Jän", and they keep
// their dots.
TEST(RegionalNamesTest, Adjustments) {
  platform::RegionalNameTables names;
  const Text days[7] = {u"So.", u"Mo..", u".", u"", u"Do", u"Fr.", u"Sa."};
  const Text short_months[12] = {u"jan", u"Feb", u"MRZ", u"Apr", u"Mai", u"Jun",
                                 u"Jul", u"Aug", u"Sep", u"Okt", u"Jan.", u"JAN"};
  const Text long_months[12] = {u"Januar", u"Februar", u"März", u"April", u"Mai", u"Juni",
                                u"Juli", u"August", u"September", u"Oktober", u"januar", u"Dezember"};
  // std::copy checks no bounds, so the arrays here must be no longer than those of the table: 7
  // days and 12 months.
  std::copy(std::begin(days), std::end(days), names.short_day_names);
  std::copy(std::begin(short_months), std::end(short_months), names.short_month_names);
  std::copy(std::begin(long_months), std::end(long_months), names.long_month_names);
  AdjustRegionalNames(names);

  const Text want_days[7] = {u"So", u"Mo.", u"", u"", u"Do", u"Fr", u"Sa"};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(names.short_day_names[i], want_days[i]) << i;
  EXPECT_EQ(names.short_month_names[0], u"Jän");
  EXPECT_EQ(names.short_month_names[2], u"Mär");
  EXPECT_EQ(names.short_month_names[10], u"Jan.");  // the whole name is compared
  EXPECT_EQ(names.short_month_names[11], u"Jän");   // every match is replaced
  EXPECT_EQ(names.long_month_names[0], u"Jänner");
  EXPECT_EQ(names.long_month_names[10], u"januar");  // only the first long name
}

// "Jan" is spelled alike in English and German, so it is replaced here too. "Mar" is not "Mrz",
// and "January" merely begins with "Januar", so a comparison by prefix would break the last check.
TEST(RegionalNamesTest, EnglishNamesKeepAllButJan) {
  platform::RegionalNameTables names;
  names.short_month_names[0] = u"Jan";
  names.short_month_names[2] = u"Mar";
  names.long_month_names[0] = u"January";
  AdjustRegionalNames(names);
  EXPECT_EQ(names.short_month_names[0], u"Jän");
  EXPECT_EQ(names.short_month_names[2], u"Mar");
  EXPECT_EQ(names.long_month_names[0], u"January");
}

}  // namespace
}  // namespace quenda

namespace quenda {
namespace {

// A code without a text of its own falls back to its decimal number. Codes that carry no source
// mark are worded for the target where a side is named at all.
TEST(ReasonTextTest, KnownCodesHaveTheirTextOthersTheirNumber) {
  const struct {
    uint32_t error;
    const char* text;
  } rows[] = {
      {platform::kErrAccessDenied, "Zugriff verweigert"},
      {platform::kErrWriteProtect, "Ziel ist schreibgeschützt"},
      {platform::kErrDiskFull, "Kein Platz mehr auf dem Ziel"},
      {platform::kErrSharingViolation, "Datei wird von einem anderen Programm verwendet"},
      {platform::kErrInvalidName, "Name auf dem Ziel nicht erlaubt"},
      {platform::kErrBrokenPipe, "Empfänger der Ausgabe beendet"},
      {platform::kErrNoData, "Empfänger der Ausgabe beendet"},
      {1117, "Systemfehler 1117"},
  };
  for (const auto& row : rows) EXPECT_EQ(TextToUtf8(ReasonText(row.error)), row.text) << row.error;
}

// OnSource has to yield a value that differs from the plain code, since kErrInvalidParameter gets
// one text with the mark and another without it. The output has its own function because the same
// kErrDiskFull must then speak of the output and not of the target.
TEST(ReasonTextTest, EachReasonNamesTheSideThatFailed) {
  const struct {
    uint32_t error;
    bool output;
    const char* text;
  } rows[] = {
      {platform::OnSource(platform::kErrInvalidParameter), false, "Von der Quelle abgelehnt (Lesen nicht möglich)"},
      {platform::kErrInvalidParameter, false, "Vom Ziel abgelehnt (Name oder Wert ungültig)"},
      {platform::OnSource(platform::kErrGenFailure), false, "Lesefehler auf der Quelle"},
      {platform::OnSource(platform::kErrBusy), false, "Quelle gerade nicht lesbar (belegt)"},
      // A source error whose text blames no side keeps it.
      {platform::OnSource(platform::kErrAccessDenied), false, "Zugriff verweigert"},
      {platform::kErrDiskFull, true, "Kein Platz mehr für die Ausgabe"},
      {platform::kErrBrokenPipe, true, "Empfänger der Ausgabe beendet"},
      // An errno without a code of the same meaning is named as an errno.
      {platform::kErrPosixOnly | 11, false, "Unbekannter Fehler des Systems (errno 11)"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(TextToUtf8(row.output ? OutputReasonText(row.error) : ReasonText(row.error)), row.text) << row.error;
  }
  // Zero means no error and must stay zero, or marking a success would turn it into a failure.
  EXPECT_EQ(platform::OnSource(0), 0u);
  // An abort is the fault of neither side; left unmarked, it still equals kErrRequestAborted
  // wherever a caller compares it.
  EXPECT_EQ(platform::OnSource(platform::kErrRequestAborted), platform::kErrRequestAborted);
}

}  // namespace
}  // namespace quenda
