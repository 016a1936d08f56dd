/*
 * Checks how the eight patient rows, the current patient and the search list work together. The
 * rows are the editable source: CheckPatientFields tests the required ones, and ReadPatientFields
 * copies them into the current patient. SetPatientFromSearchRow goes the other way, filling the
 * rows from a search hit and raising signals, which the tests count with spies. SamePatient holds
 * the rule for when two entries mean one patient.
 */
#include "dbtestsupport.h"
#include <QSignalSpy>

using Icon = MessageBoxes::Icon;

TEST_F(DatabaseFixture, CheckPatientFieldsNamesOnlyTheFirstEmptyRow)
{
    // Rows 2 and 4 are empty, but the check stops at row 2, so a single box names the patient ID.
    setRows({"Smith", "", "Rex", "", "M"});
    EXPECT_FALSE(CheckPatientFields());
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_TRUE(boxes.shown[0].text.endsWith(" Patient ID")) << boxes.shown[0].text.toStdString();
    EXPECT_FALSE(boxes.shown[0].text.contains("Birth date"));
    EXPECT_EQ(boxes.shown[0].icon, Icon::Information);

    // Blanks count as content.
    boxes.shown.clear();
    setRows({" ", " ", " ", " ", " "});
    EXPECT_TRUE(CheckPatientFields());
    EXPECT_TRUE(boxes.shown.empty());

    // With rows 1 to 4 filled the check gets as far as row 5, which shows that the sex is required
    // too.
    setRows({"a", "b", "c", "d", ""});
    EXPECT_FALSE(CheckPatientFields());
    EXPECT_TRUE(boxes.shown.back().text.endsWith(" Sex"));
}

TEST_F(DatabaseFixture, ReadPatientFieldsCopiesRowsAndComment)
{
    // The comment is taken from the image comment and not from row 8, which holds "desc" below.
    CurrentPatient().setImageComment("left leg");
    setRows({"Smith", "42", "Rex", "05.03.1990", "Female", "ACC", "Thorax", "desc"});
    ReadPatientFields();
    // A reference, so the second ReadPatientFields further down shows up in p without fetching it
    // again.
    const CurrentPatientState &p = CurrentPatient();
    EXPECT_EQ(p.LastName, "Smith");
    EXPECT_EQ(p.PATID, "42");
    EXPECT_EQ(p.FirstName, "Rex");
    EXPECT_EQ(p.Birthdate, "05.03.1990");
    // Only the first letter is kept, so "Female" becomes "F"; an empty row becomes a single blank,
    // not an empty text.
    EXPECT_EQ(p.Sex, "F");
    EXPECT_EQ(p.Accessionnumber, "ACC");
    EXPECT_EQ(p.Bodypart, "Thorax");
    EXPECT_EQ(p.Comment, "left leg");
    PatientFields().setText(PatientRows::Sex, "");
    ReadPatientFields();
    EXPECT_EQ(p.Sex, " ");
}

TEST_F(DatabaseFixture, ClearTextFieldsKeepsLabels)
{
    setRows({"a", "b", "c", "d", "e", "f", "g", "h"});
    ClearTextFields();
    for (int row = 1; row <= 8; ++row) {
        EXPECT_EQ(PatientFields().text(row), "");
        EXPECT_FALSE(PatientFields().label(row).isEmpty());
    }
}

TEST_F(DatabaseFixture, TakingAPatientFromTheSearchList)
{
    CurrentPatientState &state = CurrentPatient();
    // A spy counts from its construction on, so all three are attached before the first patient is
    // taken.
    QSignalSpy studyReset(&state, &CurrentPatientState::studyResetRequested);
    QSignalSpy caption(&state, &CurrentPatientState::captionChanged);
    QSignalSpy xray(&state, &CurrentPatientState::xrayReadyChanged);
    EXPECT_FALSE(state.xrayReady());

    setRows({"Smith", "42", "Rex", "01.01.2000", "M", "ACC1", "Thorax", "first visit"});
    // The same patient again: rows 6 to 8 stay.
    SetPatientFromSearchRow("42", "smith", "Rex", "2000-01-01|m");
    // The last argument joins the ISO date and the sex with a bar: "2000-01-01|m" becomes
    // 01.01.2000 in one row and an upper-case M in the other.
    EXPECT_EQ(PatientFields().text(PatientRows::Sex), "M");
    EXPECT_EQ(PatientFields().text(PatientRows::Birthdate), "01.01.2000");
    EXPECT_EQ(PatientFields().text(PatientRows::Accessionnumber), "ACC1");
    EXPECT_EQ(PatientFields().text(PatientRows::Description), "first visit");
    // Taking the same patient again still asks for a study reset, although the accession number
    // and the description are kept.
    EXPECT_EQ(studyReset.count(), 1);
    ASSERT_EQ(caption.count(), 1);
    EXPECT_TRUE(caption.at(0).at(0).toString().endsWith(" - 42, smith, Rex")) << caption.at(0).at(0).toString().toStdString();
    EXPECT_TRUE(state.xrayReady());
    EXPECT_EQ(xray.count(), 1);

    // Another patient: the accession number and the description go, the body part stays.
    SetPatientFromSearchRow("43", "Jones", "Bella", "1999-12-24|f");
    EXPECT_EQ(PatientFields().text(PatientRows::LastName), "Jones");
    EXPECT_EQ(PatientFields().text(PatientRows::PatientID), "43");
    EXPECT_EQ(PatientFields().text(PatientRows::FirstName), "Bella");
    EXPECT_EQ(PatientFields().text(PatientRows::Birthdate), "24.12.1999");
    EXPECT_EQ(PatientFields().text(PatientRows::Sex), "F");
    EXPECT_EQ(PatientFields().text(PatientRows::Accessionnumber), "");
    EXPECT_EQ(PatientFields().text(PatientRows::Bodypart), "Thorax");
    EXPECT_EQ(PatientFields().text(PatientRows::Description), "");
    EXPECT_EQ(studyReset.count(), 2);
    EXPECT_EQ(xray.count(), 1); // ready once, for good

    // A birth date that is no date, and a tag without sex.
    SetPatientFromSearchRow("44", "Doe", "Max", "unknown");
    // Text that cannot be read as a date is passed on unchanged, and without a bar the sex row is
    // emptied.
    EXPECT_EQ(PatientFields().text(PatientRows::Birthdate), "unknown");
    EXPECT_EQ(PatientFields().text(PatientRows::Sex), "");
    // The X-ray button stays ready after the rows are emptied; the check then stops the exposure.
    ClearTextFields();
    EXPECT_TRUE(state.xrayReady());
    EXPECT_FALSE(CheckPatientFields());
}

TEST_F(DatabaseFixture, SamePatientFollowsTheIdentityRule)
{
    // With 0 the ID and the names have to agree, and the names are compared without regard to
    // case.
    Settings().UniquePatientID = 0;
    EXPECT_TRUE(SamePatient("5", "Smith", "Rex", "5", "SMITH", "rex"));
    EXPECT_FALSE(SamePatient("5", "Smith", "Rex", "5", "Jones", "Rex"));
    EXPECT_FALSE(SamePatient("5", "Smith", "Rex", "6", "Smith", "Rex"));
    // With 1 the ID alone decides, so different names under ID 5 still mean the same patient.
    Settings().UniquePatientID = 1;
    EXPECT_TRUE(SamePatient("5", "Smith", "Rex", "5", "Jones", "Bella"));
    EXPECT_FALSE(SamePatient("5", "Smith", "Rex", "6", "Smith", "Rex"));
}
