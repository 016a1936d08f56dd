/*
 * Checks that choosing a patient in the search list of the main window fills the patient fields,
 * the window title and the X-ray button, and writes nothing to the database.
 */
#include "app/mainform.h"
#include "database/patientcontrols.h"
#include "dbtestsupport.h"
#include <QAction>
#include <QLineEdit>
#include <QTreeWidget>

TEST_F(DatabaseFixture, MainWindowFollowsTheCurrentPatient)
{
    MainForm form;
    form.SetXRayButtonImage("xraygray");
    form.txtImageComment->setText("lateral view");
    ReadPatientFields();
    EXPECT_EQ(CurrentPatient().Comment, "lateral view");

    // Nothing selected in the search list: nothing happens.
    form.PopDBSet->trigger();
    EXPECT_EQ(PatientFields().text(PatientRows::PatientID), "");
    EXPECT_EQ(form.XRayButtonImage(), "xraygray");

    auto *row = new QTreeWidgetItem(form.lvDatabase, QStringList{"42", "Smith", "Rex", "05.03.1990"});
    // The tag carries the birth date as ISO text and the sex, parted by "|". The sex has no column
    // of its own in the row, so the "M" expected below can come only from this "m".
    row->setData(0, kSearchRowTagRole, "1990-03-05|m");
    form.lvDatabase->setCurrentItem(row);
    row->setSelected(true);
    form.PopDBSet->trigger();

    EXPECT_EQ(PatientFields().text(PatientRows::LastName), "Smith");
    EXPECT_EQ(PatientFields().text(PatientRows::PatientID), "42");
    EXPECT_EQ(PatientFields().text(PatientRows::FirstName), "Rex");
    EXPECT_EQ(PatientFields().text(PatientRows::Birthdate), "05.03.1990");
    EXPECT_EQ(PatientFields().text(PatientRows::Sex), "M");
    EXPECT_TRUE(form.windowTitle().endsWith(" - 42, Smith, Rex")) << form.windowTitle().toStdString();
    // The button leaves its grey picture only once a patient is chosen; the trigger without a
    // selection above left it unchanged.
    EXPECT_EQ(form.XRayButtonImage(), "xray");
    // Nothing was written to the database: the patient came from there.
    EXPECT_EQ(count("SELECT COUNT(*) FROM Patient"), 0);
}
