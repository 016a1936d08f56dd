/*
 * Holds the labels and texts of the rows and emits a signal only for a real change, so a view can
 * write back what it shows without starting a loop.
 */
#include "patientlist.h"

PatientList &PatientRows()
{
    static PatientList rows;
    return rows;
}

QString PatientList::text(int row) const { return valid(row) ? m_text[row - 1] : QString(); }
QString PatientList::label(int row) const { return valid(row) ? m_label[row - 1] : QString(); }

void PatientList::setText(int row, const QString &value)
{
    // Row 1 lies at index 0. Null and empty strings compare equal, so emptying an empty row emits
    // nothing.
    if (!valid(row) || m_text[row - 1] == value)
        return;
    m_text[row - 1] = value;
    emit textChanged(row);
}

void PatientList::setLabel(int row, const QString &value)
{
    if (!valid(row) || m_label[row - 1] == value)
        return;
    m_label[row - 1] = value;
    emit labelChanged(row);
}

void PatientList::clearTexts()
{
    for (int row = 1; row <= RowCount; ++row)
        setText(row, QString());
}
