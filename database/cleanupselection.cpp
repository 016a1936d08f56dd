/*
 * Turns a selection index and an age into SQL statements on view_images with bound values, and
 * keeps the last selection built in a program-wide state. The three queries share condition() and
 * conditionValues(), so the list, the total and the count per patient agree on which images are
 * meant.
 */
#include "cleanupselection.h"

// Weeks are turned into days in 64 bits: 4 moves the cut-off 28 days back, and 0 leaves it at
// today.
CleanUpSelection::CleanUpSelection(int index, qint16 weeks, const QDate &today)
    : m_index(index >= OlderThanAge && index <= AllImages ? index : OlderThanAge),
      m_cutOff(today.addDays(-7 * qint64(weeks)))
{
}

QString CleanUpSelection::orderClause()
{
    return QStringLiteral(" ORDER BY LastName, FirstName, FKeyPatID1, Studydate, ImageTime");
}

QString CleanUpSelection::condition() const
{
    switch (m_index) {
    case Archived:
        return QStringLiteral("Archived = -1");
    case NotArchived:
        return QStringLiteral("Archived = 0");
    case AllImages:
        return QString();
    default:
        // Dates are stored as ISO text, which orders as the dates do.
        return QStringLiteral("StudyDate <= ?");
    }
}

QVariantList CleanUpSelection::conditionValues() const
{
    // Must stay in step with condition(): only the age selection has a "?" in its text, so only it
    // supplies a value.
    if (m_index == OlderThanAge)
        return {m_cutOff.toString(Qt::ISODate)};
    return {};
}

CleanUpQuery CleanUpSelection::selectQuery() const
{
    const QString c = condition();
    return {QStringLiteral("SELECT * FROM view_images") + (c.isEmpty() ? QString() : QStringLiteral(" WHERE ") + c) +
                orderClause(),
            conditionValues()};
}

CleanUpQuery CleanUpSelection::countQuery() const
{
    const QString c = condition();
    return {QStringLiteral("SELECT COUNT(InstanceUID) AS RecordCount FROM view_images") +
                (c.isEmpty() ? QString() : QStringLiteral(" WHERE ") + c),
            conditionValues()};
}

CleanUpQuery CleanUpSelection::patientCountQuery(const QString &patientId, const QVariant &lastName,
                                                 const QVariant &firstName) const
{
    const QString c = condition();
    // The names are compared with IS because they may be NULL; "=" would never match a NULL, and
    // such images would be missing from the count.
    CleanUpQuery q{QStringLiteral("SELECT COUNT(InstanceUID) AS ImageCount FROM view_images WHERE ") +
                       (c.isEmpty() ? QString() : c + QStringLiteral(" AND ")) +
                       QStringLiteral("FKeyPatID1 = ? AND LastName IS ? AND FirstName IS ?"),
                   conditionValues()};
    // Appended after the condition's values to follow the order of the "?": for the age selection
    // that is cut-off, ID, last name, first name.
    q.values << patientId << lastName << firstName;
    return q;
}

void CleanUpStateData::build(const CleanUpSelection &s)
{
    selection = s;
    hasSelection = true;
    CleanUpSelectQuery = s.selectQuery();
    CleanUpCountQuery = s.countQuery();
}

CleanUpStateData &CleanUpState()
{
    static CleanUpStateData state;
    return state;
}
