/*
 * Mirrors a PatientList in a table and writes the user's edits back to it. Changes in the list
 * arrive by signal and redraw one row, while edits in the table go through setText of the list;
 * m_updating keeps the two directions from feeding each other.
 */
#include "patientlistview.h"
#include "patientlist.h"
#include <QHeaderView>

PatientListView::PatientListView(PatientList &rows, QWidget *parent)
    : QTableWidget(PatientList::RowCount, 2, parent), m_rows(rows)
{
    setHorizontalHeaderLabels({QStringLiteral("Tag Name"), QStringLiteral("Value")});
    verticalHeader()->hide();
    horizontalHeader()->setStretchLastSection(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
    for (int row = 1; row <= PatientList::RowCount; ++row) {
        auto *label = new QTableWidgetItem;
        // Without Qt::ItemIsEditable the label cannot be edited, whatever edit triggers the table
        // has.
        label->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        setItem(row - 1, LabelColumn, label);
        setItem(row - 1, ValueColumn, new QTableWidgetItem);
        showRow(row);
    }
    connect(&m_rows, &PatientList::textChanged, this, &PatientListView::showRow);
    connect(&m_rows, &PatientList::labelChanged, this, &PatientListView::showRow);
    // Connected after the rows are filled, so building the table writes nothing back.
    connect(this, &QTableWidget::itemChanged, this, [this](QTableWidgetItem *item) {
        if (m_updating || item->column() != ValueColumn)
            return;
        m_rows.setText(item->row() + 1, item->text());
    });
}

void PatientListView::showRow(int row)
{
    // setText on an item emits itemChanged at once, and the flag makes the handler ignore it.
    m_updating = true;
    item(row - 1, LabelColumn)->setText(m_rows.label(row));
    item(row - 1, ValueColumn)->setText(m_rows.text(row));
    m_updating = false;
}
