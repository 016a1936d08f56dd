/*
 * Wires the main window's buttons, list and menu action to the patient editor and to the shared
 * CurrentPatient() state. The constructor makes the connections once: state changes flow out to
 * the caption and the X-ray button, while the comment box flows into the state. The commands later
 * open the editor over the window or hand a search row to the state.
 */
#include "patientcontrols.h"
#include "core/mainwindow.h"
#include "database/patientlistview.h"
#include "currentpatient.h"
#include "fieldeditform.h"
#include <QAction>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>

PatientControls::PatientControls(MainWindow &form, const Controls &controls)
    : QObject(&form), m_form(form), m_controls(controls)
{
    setObjectName(QStringLiteral("PatientControls"));
    CurrentPatientState &state = CurrentPatient();
    connect(&state, &CurrentPatientState::captionChanged, &form, &QWidget::setWindowTitle);
    // With the form as context object the connection ends when the form is destroyed, so the
    // captured reference is not used after that.
    connect(&state, &CurrentPatientState::xrayReadyChanged, &form, [&form](bool ready) {
        form.SetXRayButtonImage(ready ? QStringLiteral("xray") : QStringLiteral("xraygray"));
    });
    if (form.txtImageComment) {
        connect(form.txtImageComment, &QLineEdit::textChanged, &state, &CurrentPatientState::setImageComment);
        // textChanged reports only later edits, so the text already in the box is passed on once
        // here.
        state.setImageComment(form.txtImageComment->text());
    }
    if (controls.cmdNewPatient)
        connect(controls.cmdNewPatient, &QPushButton::clicked, this, &PatientControls::cmdNewPatient_Click);
    if (controls.cmdTouchNewPat)
        connect(controls.cmdTouchNewPat, &QPushButton::clicked, this, &PatientControls::cmdNewPatient_Click);
    if (controls.cmdEditPatient)
        connect(controls.cmdEditPatient, &QPushButton::clicked, this, &PatientControls::cmdEditPatient_Click);
    if (controls.ListView1)
        connect(controls.ListView1, &QAbstractItemView::doubleClicked, this, &PatientControls::ListView1_DblClick);
    if (controls.PopDBSet)
        connect(controls.PopDBSet, &QAction::triggered, this, &PatientControls::PopDBSet_Click);
}

QString PatientControls::patientTabCaption() const
{
    return m_controls.SSTab1 ? m_controls.SSTab1->tabText(2) : QString();
}

void PatientControls::cmdNewPatient_Click() { OpenPatientEditor(&m_form, 0, patientTabCaption()); }

void PatientControls::cmdEditPatient_Click() { OpenPatientEditor(&m_form, 1, patientTabCaption()); }

void PatientControls::ListView1_DblClick() { OpenPatientEditor(&m_form, 1, patientTabCaption()); }

void PatientControls::PopDBSet_Click()
{
    QTreeWidget *list = m_controls.lvDatabase;
    QTreeWidgetItem *row = list ? list->currentItem() : nullptr;
    // An item can stay current after it was deselected; without the second test such a row would
    // still be taken.
    if (!row || !row->isSelected())
        return;
    SetPatientFromSearchRow(row->text(0), row->text(1), row->text(2), row->data(0, kSearchRowTagRole).toString());
}
