#pragma once
#include <QDate>
#include <QLocale>
#include <QString>
#include <optional>

// Birth dates as the user types them and as the program shows and stores them.
// Reads the locale's short and long forms, numbers separated by ".", "/" or "-" in the locale's
// order of day, month and year, ISO "yyyy-MM-dd", a year in front ("yyyy/MM/dd"), DICOM
// "yyyyMMdd", and two- or four-digit years. A two-digit year is the latest year with those
// digits that is not in the future (a birth date lies in the past).
// Shows dates in the locale's short form with a four-digit year; stores them as ISO text.
namespace DateText {

// today: the day a two-digit year is measured against (invalid: the present day).
std::optional<QDate> parse(const QString &text, const QLocale &locale = QLocale(), const QDate &today = QDate());

// The locale's short date format with the year widened to four digits.
QString shortFormat(const QLocale &locale = QLocale());
QString toShortDate(const QDate &date, const QLocale &locale = QLocale());

// For the birth-date field: a text that reads as a date in the short form, anything else "".
QString normalise(const QString &text, const QLocale &locale = QLocale());
// For the database: a date as ISO text; an empty text stays empty, a text that is no date
// passes through unchanged.
QString toStored(const QString &text, const QLocale &locale = QLocale());
// For the patient rows and lists: a stored or typed date in the short form; other text unchanged.
QString toDisplay(const QString &text, const QLocale &locale = QLocale());

} // namespace DateText
