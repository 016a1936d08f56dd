#pragma once
#include <QDate>
#include <QList>
#include <QString>
#include <QVariantList>
#include <optional>

// The patient search of the main window: patterns, examination periods and the two statements
// (patients of the table Patient, or patients and study dates of view_images). Works without a
// window so that tests can drive it.
namespace PatientSearch {

enum class Mode { Patients, Studies };

// LIKE pattern (with ESCAPE '\') of a search box. "*" stands for any text; every other character,
// "%", "_" and "\" among them, stands for itself. A pattern that does not end in "*" gets a
// trailing wildcard, so a plain text matches every value that begins with it. An empty box gives
// an empty pattern (no condition) unless it is the name box, which the caller fills with "*".
QString LikePattern(const QString &boxText);

// Inclusive range of study dates of a period entry of cboPeriod (0 to 4), relative to today;
// nothing for entry 0, for no selection (-1) and for any other value.
std::optional<std::pair<QDate, QDate>> PeriodRange(int periodIndex, const QDate &today);

struct Row
{
    QString id;         // column 1
    QString lastName;   // column 2
    QString firstName;  // column 3
    QString column4;    // birth date (patients) or study date (studies) in the locale's short form
    QString storedDate; // column 4's value as the database holds it
    QString tag;        // birth date as stored, "|", sex
};

struct Query
{
    QString statement;
    QVariantList values;
};

// The statement of a search; the patterns and dates are bound values.
Query BuildSearch(Mode mode, const QString &namePattern, const QString &idPattern,
                  int periodIndex, const QDate &today);

// Runs a search on the open local database. On failure returns nothing and sets error (the rows
// read before the failure are in *partial when given).
std::optional<QList<Row>> Run(Mode mode, const QString &nameBox, const QString &idBox, int periodIndex,
                              const QDate &today, QString *error, QList<Row> *partial = nullptr);

// The image list of one search row (ImageListQuery): the images of the patient, and in studies
// mode of that study date only; newest study date first, then newest image time.
Query BuildImageList(Mode mode, const QString &id, const QString &lastName, const QString &firstName,
                     const QString &storedStudyDate);

} // namespace PatientSearch
