#pragma once
#include <QTableView>

class PatientRows;

// The patient list ListView1: the eight patient rows, the label column ("Tag Name") shown left
// of the value column ("Value").
class PatientListView : public QTableView
{
    Q_OBJECT
public:
    explicit PatientListView(PatientRows &rows, QWidget *parent = nullptr);
    PatientRows &rows() const { return m_rows; }

private:
    PatientRows &m_rows;
};
