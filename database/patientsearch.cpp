/*
 * Turns the contents of the search boxes into parameterised SQL and the result into display rows.
 * Run converts the boxes with LikePattern, lets BuildSearch assemble the statement, executes it on
 * the shared ImageDatabase and fills one Row per record. BuildImageList later uses a row's ID,
 * names and stored date to select its images. In each Query the values must stand in the same
 * order as the question marks in the statement, so a condition and its values are appended
 * together.
 */
#include "patientsearch.h"
#include "core/datetext.h"
#include "imagedatabase.h"
#include <QSqlError>
#include <QSqlRecord>

namespace PatientSearch {

// Works character by character, so that only "*" becomes a wildcard and the characters special to
// LIKE are escaped with a backslash. "Mei" becomes "Mei%", and "M*_1" becomes "M%\_1%".
QString LikePattern(const QString &boxText)
{
    if (boxText.isEmpty())
        return QString();
    QString pattern;
    pattern.reserve(boxText.size() + 4);
    for (const QChar c : boxText) {
        if (c == QLatin1Char('*'))
            pattern += QLatin1Char('%');
        else if (c == QLatin1Char('%') || c == QLatin1Char('_') || c == QLatin1Char('\\'))
            pattern += QLatin1Char('\\') + QString(c);
        else
            pattern += c;
    }
    if (!boxText.endsWith(QLatin1Char('*')))
        pattern += QLatin1Char('%');
    return pattern;
}

// Both ends count, so entry 3 with today the 30th runs from the 23rd to the 30th, which is eight
// days.
std::optional<std::pair<QDate, QDate>> PeriodRange(int periodIndex, const QDate &today)
{
    switch (periodIndex) {
    case 1: return std::make_pair(today, today);
    case 2: return std::make_pair(today.addDays(-1), today.addDays(-1));
    case 3: return std::make_pair(today.addDays(-7), today);
    case 4: return std::make_pair(today.addDays(-23), today);
    default: return std::nullopt;
    }
}

namespace {

// The text a LIKE pattern (ESCAPE '\\') must begin with: up to its first wildcard.
QString literalPrefix(const QString &pattern)
{
    QString prefix;
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern.at(i);
        // An escaped character belongs to the prefix without its backslash: "M\_1%" gives "M_1".
        // The length check makes a lone backslash at the end count as ordinary text.
        if (c == QLatin1Char('\\') && i + 1 < pattern.size()) {
            prefix += pattern.at(++i);
            continue;
        }
        if (c == QLatin1Char('%') || c == QLatin1Char('_'))
            break;
        prefix += c;
    }
    return prefix;
}

// LIKE with a folding matcher cannot use an index by itself: the range of names that begin
// with the prefix (under the folding collation of the column) narrows the search first.
void addPrefixRange(Query &q, const QString &column, const QString &pattern)
{
    const QString prefix = literalPrefix(pattern);
    // A pattern that starts with a wildcard has no fixed beginning, so there is no range to add
    // and LIKE alone decides.
    if (prefix.isEmpty())
        return;
    q.statement += QStringLiteral(" AND ") + column + QStringLiteral(" >= ? AND ") + column + QStringLiteral(" < ?");
    // U+10FFFF is the highest code point, so the upper bound lies behind names that continue the
    // prefix: "Mei" gives the range from "Mei" up to "Mei" plus that character. The range only
    // narrows; the LIKE condition still applies.
    q.values << prefix << prefix + QString::fromUcs4(U"\U0010FFFF");
}

} // namespace

// Run reads the columns by position, so a change to either SELECT list must be matched there. The
// period is used in studies mode only.
Query BuildSearch(Mode mode, const QString &namePattern, const QString &idPattern, int periodIndex,
                  const QDate &today)
{
    Query q;
    if (mode == Mode::Patients) {
        q.statement = QStringLiteral("SELECT PATID, LastName, FirstName, Birthdate, Sex FROM Patient "
                                     "WHERE LastName LIKE ? ESCAPE '\\'");
        q.values << namePattern;
        addPrefixRange(q, QStringLiteral("LastName"), namePattern);
        if (!idPattern.isEmpty()) {
            q.statement += QStringLiteral(" AND PATID LIKE ? ESCAPE '\\'");
            q.values << idPattern;
        }
        q.statement += QStringLiteral(" ORDER BY LastName, FirstName, PATID");
        return q;
    }
    // view_images yields image rows; DISTINCT folds those with the same patient data and study
    // date into one result row.
    q.statement = QStringLiteral("SELECT DISTINCT FKeyPatID1, LastName, FirstName, StudyDate, Birthdate, Sex "
                                 "FROM view_images WHERE LastName LIKE ? ESCAPE '\\'");
    q.values << namePattern;
    addPrefixRange(q, QStringLiteral("LastName"), namePattern);
    if (!idPattern.isEmpty()) {
        q.statement += QStringLiteral(" AND FKeyPatID1 LIKE ? ESCAPE '\\'");
        q.values << idPattern;
    }
    if (const auto range = PeriodRange(periodIndex, today)) {
        q.statement += QStringLiteral(" AND StudyDate >= ? AND StudyDate <= ?");
        // The ISO form yyyy-MM-dd puts year before month before day, so comparing it as text gives
        // date order.
        q.values << range->first.toString(Qt::ISODate) << range->second.toString(Qt::ISODate);
    }
    q.statement += QStringLiteral(" ORDER BY LastName, FirstName, FKeyPatID1");
    return q;
}

std::optional<QList<Row>> Run(Mode mode, const QString &nameBox, const QString &idBox, int periodIndex,
                              const QDate &today, QString *error, QList<Row> *partial)
{
    QList<Row> rows;
    // Captures rows by reference, so the caller's partial list receives whatever had been read
    // when the failure occurred.
    auto fail = [&](const QString &text) -> std::optional<QList<Row>> {
        if (error)
            *error = text;
        if (partial)
            *partial = rows;
        return std::nullopt;
    };
    ImageDatabase &db = ImageDatabase::instance();
    if (!db.open())
        return fail(db.lastErrorText());
    // An empty name box is searched as "*", because BuildSearch always applies the name condition,
    // whereas an empty ID pattern drops its condition.
    const Query query = BuildSearch(mode, LikePattern(nameBox.isEmpty() ? QStringLiteral("*") : nameBox),
                                    LikePattern(idBox), periodIndex, today);
    auto result = OpenImageDatabaseRecordset(query.statement, query.values);
    if (!result)
        return fail(db.lastErrorText());
    const bool patients = mode == Mode::Patients;
    while (result->next()) {
        Row row;
        row.id = result->value(0).toString();
        row.lastName = result->value(1).toString();
        row.firstName = result->value(2).toString();
        // Studies mode has StudyDate in column 3, which moves the birth date to 4 and the sex to
        // 5. In both modes the sex directly follows the birth date.
        const int birthColumn = patients ? 3 : 4;
        const QString birthdate = result->value(birthColumn).toString();
        row.storedDate = patients ? birthdate : result->value(3).toString();
        row.column4 = DateText::toDisplay(row.storedDate);
        row.tag = birthdate + QLatin1Char('|') + result->value(birthColumn + 1).toString();
        rows << row;
    }
    // next() returns false both at the end of the data and on a read error; only lastError tells
    // them apart.
    if (result->lastError().isValid())
        return fail(SqlErrorText(result->lastError()));
    db.close();
    return rows;
}

// Needs the study date as the database holds it, not in display form, because it is compared for
// equality. In patients mode the date is ignored.
Query BuildImageList(Mode mode, const QString &id, const QString &lastName, const QString &firstName,
                     const QString &storedStudyDate)
{
    Query q;
    q.statement = QStringLiteral("SELECT InstanceUID, StudyDate, ImageTime, Bodypart, Archived FROM view_images "
                                 "WHERE FKeyPatID1 = ? AND LastName = ? AND FirstName = ?");
    q.values << id << lastName << firstName;
    if (mode == Mode::Studies) {
        q.statement += QStringLiteral(" AND StudyDate = ?");
        q.values << storedStudyDate;
    }
    q.statement += QStringLiteral(" ORDER BY StudyDate DESC, ImageTime DESC");
    return q;
}

} // namespace PatientSearch
