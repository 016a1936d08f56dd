#pragma once
#include <QObject>

class MainWindow;
class PatientListView;
class QAction;
class QPushButton;
class QTabWidget;
class QTreeWidget;

// Role of column 0 of a search-list row (lvDatabase) that holds its tag: the birth date as
// stored, "|", the one-letter sex.
constexpr int kSearchRowTagRole = Qt::UserRole;

// The main window's patient commands and its part of the current patient: the editor commands,
// taking a patient from the search list, and the window caption, X-ray button and comment box
// that follow CurrentPatient(). The main window holds one, made once its controls exist.
class PatientControls : public QObject
{
    Q_OBJECT
public:
    // The commands it connects and the lists it reads (the main window's).
    struct Controls
    {
        QPushButton *cmdNewPatient = nullptr, *cmdTouchNewPat = nullptr, *cmdEditPatient = nullptr;
        PatientListView *ListView1 = nullptr; // the current patient's fields
        QAction *PopDBSet = nullptr;          // takes the selected row of the search list lvDatabase
        QTreeWidget *lvDatabase = nullptr;
        QTabWidget *SSTab1 = nullptr; // the caption of its patient page titles the editor
    };
    PatientControls(MainWindow &form, const Controls &controls);

    void cmdNewPatient_Click();
    void cmdEditPatient_Click();
    void ListView1_DblClick();
    void PopDBSet_Click();

private:
    QString patientTabCaption() const;
    MainWindow &m_form;
    const Controls m_controls;
};
