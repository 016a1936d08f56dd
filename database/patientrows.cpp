/*
 * Keeps the values and labels of the patient list in fixed arrays and serves them to the view as a
 * flat, two-column table. The accessors take row numbers from 1, while the arrays and model
 * indexes count from 0, so row 8 is array entry 7. The setters emit change signals so that
 * attached views repaint.
 */
#include "patientrows.h"

PatientRows::PatientRows(QObject *parent) : QAbstractTableModel(parent) {}

QString PatientRows::text(int row) const { return valid(row) ? m_values[row - 1] : QString(); }

void PatientRows::setText(int row, const QString &value)
{
    // An unchanged value returns early, so writing the same text again emits no signal.
    if (!valid(row) || m_values[row - 1] == value)
        return;
    m_values[row - 1] = value;
    const QModelIndex i = index(row - 1, 0);
    emit dataChanged(i, i);
}

QString PatientRows::label(int row) const { return valid(row) ? m_labels[row - 1] : QString(); }

void PatientRows::setLabel(int row, const QString &label)
{
    if (!valid(row) || m_labels[row - 1] == label)
        return;
    m_labels[row - 1] = label;
    const QModelIndex i = index(row - 1, 1);
    emit dataChanged(i, i);
}

void PatientRows::clearValues()
{
    // Goes through setText, so a row that is already empty sends no signal.
    for (int row = 1; row <= kRowCount; ++row)
        setText(row, QString());
}

int PatientRows::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : kRowCount; }
int PatientRows::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : 2; }

QVariant PatientRows::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= kRowCount || index.column() > 1)
        return {};
    // The tooltip repeats the cell's full text, which helps where a narrow column cuts it off.
    if (role != Qt::DisplayRole && role != Qt::EditRole && role != Qt::ToolTipRole)
        return {};
    return index.column() == 0 ? m_values[index.row()] : m_labels[index.row()];
}

QVariant PatientRows::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section > 1)
        return {};
    return m_headers[section];
}

void PatientRows::setHeader(int column, const QString &title)
{
    if (column < 0 || column > 1)
        return;
    m_headers[column] = title;
    emit headerDataChanged(Qt::Horizontal, column, column);
}
