#include "patientlistview.h"
#include "database/patientrows.h"
#include <QHeaderView>

PatientListView::PatientListView(PatientRows &rows, QWidget *parent) : QTableView(parent), m_rows(rows)
{
    setModel(&m_rows);
    verticalHeader()->hide();
    horizontalHeader()->setStretchLastSection(true);
    // Column 1 (the labels) is shown first.
    horizontalHeader()->moveSection(1, 0);
    // The label column is as wide as its longest label (and header) in the chosen language.
    horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
}
