#pragma once
#include <QTableWidget>

class PatientList;

// The patient list ListView1: two columns, the row label (column "Tag Name", shown first) and the
// value (column "Value", editable). It shows and edits a PatientList.
class PatientListView : public QTableWidget
{
    Q_OBJECT
public:
    explicit PatientListView(PatientList &rows, QWidget *parent = nullptr);
    PatientList &rows() const { return m_rows; }
    static constexpr int LabelColumn = 0;
    static constexpr int ValueColumn = 1;

private:
    void showRow(int row);
    PatientList &m_rows;
    bool m_updating = false;
};
