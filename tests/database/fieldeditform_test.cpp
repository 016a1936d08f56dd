/*
 * Tests the patient editor from loading its fields to what Apply leaves in the database, the
 * patient rows and the number file. Most of the Apply rules are in one table, where each case
 * stores patients and images, opens the dialog, types, presses Apply and compares the result. The
 * settings and PatientEditMode have to be set before the dialog is built, because its fields are
 * filled at that point. The single tests after the table cover validation, loading, date input,
 * failures and Cancel. Dialogs are driven through their members without being shown, except in the
 * last test.
 */
#include "database/databasetexts.h"
#include "database/fieldeditform.h"
#include "database/patientidfile.h"
#include "dbtestsupport.h"
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QApplication>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <optional>

using Answer = MessageBoxes::Answer;
using Icon = MessageBoxes::Icon;

namespace {

// One case of the Apply table: the state before, the input and the expected outcome. The cases use
// designated initialisers, which C++ wants in declaration order, so moving a member here means
// reordering the cases as well.
struct ApplyCase
{
    const char *name;
    qint16 uniquePatientId = 0;
    // 0 enters a new patient, 1 edits the patient who is in the rows.
    qint16 mode = 0;                    // PatientEditMode
    QStringList patients{}; // PATID|LastName|FirstName|Birthdate|Sex, stored before
    QStringList images{}; // InstanceUID|FKeyPatID1|LastName|FirstName, stored before
    // Unset means that there is no number file at all, which differs from a file without a number:
    // the first lets the user type an ID, the second leaves the ID field empty and disabled.
    std::optional<QByteArray> patIdFile{};
    QStringList rows{}; // patient rows before the dialog opens
    // The sex is a combo box and has no index here. Fields 0 to 3 are rows 1 to 4, and fields 4 to
    // 6 are rows 6 to 8, so the description is field 6 but row 8.
    std::vector<std::pair<int, QString>> typed{}; // field index, text typed after loading
    QString sex{}; // item picked, empty: as loaded
    std::vector<Answer> answers{};
    // Expected:
    QString idAtLoad{};
    bool idEnabled = true;
    bool accepted = true;
    int questions = 0;
    int warnings = 0;                   // exclamation boxes
    // An overwritten patient keeps its place in this order, while an added one comes last.
    QStringList patientsAfter{}; // as stored, ordered by row key
    // An empty list skips the comparison, so it cannot be used to expect an empty Images table.
    QStringList imagesAfter{}; // InstanceUID|FKeyPatID1
    // When unset, the test only checks that the file exists or is absent as it was before.
    std::optional<QByteArray> patIdFileAfter{};
};

// Joins the database fixture with the case parameter, so each case starts with its own folder and
// database.
class ApplyDecision : public DatabaseFixture, public ::testing::WithParamInterface<ApplyCase>
{
};

} // namespace

TEST_P(ApplyDecision, Table)
{
    const ApplyCase &c = GetParam();
    // Has to precede the dialog, since this setting decides whether the ID comes from the number
    // file and whether its field is enabled.
    Settings().UniquePatientID = c.uniquePatientId;
    for (const QString &p : c.patients) {
        // split keeps empty parts, so "77|Jones|Bella||F" still gives five values, with an empty
        // birth date at index 3.
        const QStringList v = p.split('|');
        exec("INSERT INTO Patient (PATID, LastName, FirstName, Birthdate, Sex) VALUES (?, ?, ?, ?, ?)", {v[0], v[1], v[2], v[3], v[4]});
    }
    for (const QString &i : c.images) {
        const QStringList v = i.split('|');
        exec("INSERT INTO Images (InstanceUID, FKeyPatID1, PatientLastName, PatientFirstName, StudyDate) VALUES (?, ?, ?, ?, '2024-01-01')",
             {v[0], v[1], v[2], v[3]});
    }
    if (c.patIdFile) {
        QFile f(PatientIdFile::path());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(*c.patIdFile);
    }
    setRows(c.rows);
    for (const Answer a : c.answers)
        boxes.answers.push_back(a);

    CurrentPatientState &state = CurrentPatient();
    // Attached before the dialog is built, so that a signal raised during its construction is
    // counted too.
    QSignalSpy studyReset(&state, &CurrentPatientState::studyResetRequested);
    QSignalSpy caption(&state, &CurrentPatientState::captionChanged);
    state.PatientEditMode = c.mode;
    FieldEditForm dialog(nullptr, "Patient data tab");
    EXPECT_EQ(dialog.windowTitle(), "Patient data tab");
    EXPECT_EQ(dialog.txtInput[1]->text(), c.idAtLoad);
    EXPECT_EQ(dialog.txtInput[1]->isEnabled(), c.idEnabled);
    for (const auto &[field, text] : c.typed)
        dialog.txtInput[field]->setText(text);
    if (!c.sex.isEmpty())
        dialog.cboSex->setCurrentText(c.sex);

    dialog.cmdApply_Click();

    // The dialog is never shown, and a QDialog's result starts as Rejected. An expected accepted =
    // false therefore means that Apply did not close it with success.
    EXPECT_EQ(dialog.result() == QDialog::Accepted, c.accepted);
    int questions = 0, warnings = 0, critical = 0;
    for (const auto &b : boxes.shown) {
        questions += b.icon == Icon::Question;
        warnings += b.icon == Icon::Exclamation;
        critical += b.icon == Icon::Critical;
    }
    EXPECT_EQ(questions, c.questions);
    EXPECT_EQ(warnings, c.warnings);
    // Apply reports an unexpected error in a critical box, so one of these fails the case whatever
    // else came out right.
    EXPECT_EQ(critical, 0);
    EXPECT_EQ(column("SELECT PATID || '|' || LastName || '|' || FirstName || '|' || Birthdate || '|' || Sex FROM Patient ORDER BY ID"),
              c.patientsAfter);
    if (!c.imagesAfter.isEmpty()) {
        EXPECT_EQ(column("SELECT InstanceUID || '|' || FKeyPatID1 FROM Images ORDER BY InstanceUID"), c.imagesAfter);
    }
    if (c.patIdFileAfter) {
        QFile f(PatientIdFile::path());
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), *c.patIdFileAfter);
    } else {
        EXPECT_EQ(PatientIdFile::exists(), c.patIdFile.has_value());
    }
    // A new patient always starts a new study, also when Apply goes no further.
    EXPECT_EQ(studyReset.count(), c.mode == 0 ? 1 : 0);
    // Accepted does not mean stored. After the answer No, or for a new patient who already exists,
    // the database stays as it was, yet the rows and the caption still take the dialog's values.
    if (c.accepted) {
        // The dialog became the patient rows and the caption.
        EXPECT_EQ(PatientFields().text(PatientRows::LastName), dialog.txtInput[0]->text());
        EXPECT_EQ(PatientFields().text(PatientRows::PatientID), dialog.txtInput[1]->text());
        EXPECT_EQ(PatientFields().text(PatientRows::FirstName), dialog.txtInput[2]->text());
        EXPECT_EQ(PatientFields().text(PatientRows::Birthdate), dialog.txtInput[3]->text());
        EXPECT_EQ(PatientFields().text(PatientRows::Sex), dialog.cboSex->currentText());
        EXPECT_EQ(PatientFields().text(PatientRows::Description), dialog.txtInput[6]->text());
        ASSERT_EQ(caption.count(), 1);
        EXPECT_TRUE(caption.at(0).at(0).toString().endsWith(
            " - " + dialog.txtInput[1]->text() + ", " + dialog.txtInput[0]->text() + ", " + dialog.txtInput[2]->text()));
        EXPECT_TRUE(state.xrayReady());
    } else {
        EXPECT_EQ(caption.count(), 0);
    }
}

// Matches the stored "5|Smith|Rex|1990-03-05|M" of the edit cases, so each of them starts from a
// known patient and types only what differs.
const QStringList kSmithRows{"Smith", "5", "Rex", "05.03.1990", "M", "ACC", "Thorax", "note"};

// A new patient is added without a question, and an existing one is left alone. With numbering, a
// file at 110 and patients 110 and 111 give ID 112, and Apply writes 113. In edit mode without
// numbering, ID and names identify the row: changing Rex to Max adds a second row under ID 5. With
// numbering the ID is enough, so Smithers replaces Smith after a Yes. Changing ID 5 to 9 takes
// images 1.1 and 1.2 along, but is refused when another patient shares 5 or when 9, Smith, Rex is
// already stored.
INSTANTIATE_TEST_SUITE_P(Editor, ApplyDecision, ::testing::Values(
    ApplyCase{.name = "NewPatientIsAdded",
              .typed = {{0, "Smith"}, {1, "5"}, {2, "Rex"}, {3, "05.03.1990"}, {6, "first"}},
              .sex = "F",
              .patientsAfter = {"5|Smith|Rex|1990-03-05|F"}},
    ApplyCase{.name = "NewExistingPatientNoQuestionNothingAdded",
              .patients = {"5|Smith|Rex|1990-03-05|M"},
              .typed = {{0, "Smith"}, {1, "5"}, {2, "Rex"}, {3, "01.01.2001"}},
              .sex = "F",
              .patientsAfter = {"5|Smith|Rex|1990-03-05|M"}},
    ApplyCase{.name = "NewNumberingAssignsTheNumber",
              .uniquePatientId = 1,
              .patIdFile = QByteArray(" 110 \r\n"),
              .typed = {{0, "Smith"}, {2, "Rex"}, {3, "05.03.1990"}},
              .idAtLoad = "110", .idEnabled = false,
              .patientsAfter = {"110|Smith|Rex|1990-03-05|M"},
              .patIdFileAfter = QByteArray(" 111 \r\n")},
    ApplyCase{.name = "NewNumberingSkipsNumbersInUse",
              .uniquePatientId = 1,
              .patients = {"110|Other|Pet||O", "111|Other|Cat||O"},
              .patIdFile = QByteArray(" 110 \r\n"),
              .typed = {{0, "Smith"}, {2, "Rex"}, {3, "05.03.1990"}},
              .idAtLoad = "112", .idEnabled = false,
              .patientsAfter = {"110|Other|Pet||O", "111|Other|Cat||O", "112|Smith|Rex|1990-03-05|M"},
              .patIdFileAfter = QByteArray(" 113 \r\n")},
    ApplyCase{.name = "NewNumberingFileWithoutNumberOnlyCancelLeaves",
              .uniquePatientId = 1,
              .patIdFile = QByteArray("none\r\n"),
              .typed = {{0, "Smith"}, {2, "Rex"}, {3, "05.03.1990"}},
              .idAtLoad = "", .idEnabled = false, .accepted = false, .warnings = 1,
              .patientsAfter = {},
              .patIdFileAfter = QByteArray("none\r\n")},
    ApplyCase{.name = "NewNumberingWithoutFileTakesTypedId",
              .uniquePatientId = 1,
              .typed = {{0, "Smith"}, {1, "77"}, {2, "Rex"}, {3, "05.03.1990"}},
              .patientsAfter = {"77|Smith|Rex|1990-03-05|M"}},
    ApplyCase{.name = "NewNumberingTypedIdOfAnotherPatientIsNotOverwritten",
              .uniquePatientId = 1,
              .patients = {"77|Jones|Bella||F"},
              .typed = {{0, "Smith"}, {1, "77"}, {2, "Rex"}, {3, "05.03.1990"}},
              .patientsAfter = {"77|Jones|Bella||F"}},
    ApplyCase{.name = "EditSamePatientYesOverwritesOnlyThatRow",
              .mode = 1,
              .patients = {"5|Smith|Rex|1990-03-05|M", "5|Jones|Bella||F"},
              .rows = kSmithRows,
              .typed = {{3, "06.03.1990"}}, .sex = "F",
              .answers = {Answer::Yes},
              .idAtLoad = "5", .questions = 1,
              .patientsAfter = {"5|Smith|Rex|1990-03-06|F", "5|Jones|Bella||F"}},
    ApplyCase{.name = "EditSamePatientNoLeavesTheDatabase",
              .mode = 1,
              .patients = {"5|Smith|Rex|1990-03-05|M"},
              .rows = kSmithRows,
              .typed = {{3, "06.03.1990"}},
              .answers = {Answer::No},
              .idAtLoad = "5", .questions = 1,
              .patientsAfter = {"5|Smith|Rex|1990-03-05|M"}},
    ApplyCase{.name = "EditChangedNamesAddsANewRow",
              .mode = 1,
              .patients = {"5|Smith|Rex|1990-03-05|M"},
              .rows = kSmithRows,
              .typed = {{2, "Max"}},
              .idAtLoad = "5",
              .patientsAfter = {"5|Smith|Rex|1990-03-05|M", "5|Smith|Max|1990-03-05|M"}},
    ApplyCase{.name = "EditChangedIdMovesThePatientsImages",
              .mode = 1,
              .patients = {"5|Smith|Rex|1990-03-05|M", "6|Doe|Max||M"},
              .images = {"1.1|5|Smith|Rex", "1.2|5|Smith|Rex", "1.3|6|Doe|Max"},
              .rows = kSmithRows,
              .typed = {{1, "9"}},
              .answers = {Answer::Yes},
              .idAtLoad = "5", .questions = 1,
              .patientsAfter = {"9|Smith|Rex|1990-03-05|M", "6|Doe|Max||M"},
              .imagesAfter = {"1.1|9", "1.2|9", "1.3|6"}},
    ApplyCase{.name = "EditChangedIdOfASharedIdIsRefused",
              .mode = 1,
              .patients = {"5|Smith|Rex|1990-03-05|M", "5|Jones|Bella||F"},
              .images = {"1.1|5|Smith|Rex", "1.2|5|Jones|Bella"},
              .rows = kSmithRows,
              .typed = {{1, "9"}},
              .answers = {Answer::Yes},
              .idAtLoad = "5", .accepted = false, .questions = 1, .warnings = 1,
              .patientsAfter = {"5|Smith|Rex|1990-03-05|M", "5|Jones|Bella||F"},
              .imagesAfter = {"1.1|5", "1.2|5"}},
    ApplyCase{.name = "EditChangedIdOntoAnotherPatientIsRefused",
              .mode = 1,
              .patients = {"5|Smith|Rex|1990-03-05|M", "9|Smith|Rex||M"},
              .images = {"1.1|5|Smith|Rex"},
              .rows = kSmithRows,
              .typed = {{1, "9"}},
              .answers = {Answer::Yes},
              .idAtLoad = "5", .accepted = false, .questions = 1, .warnings = 1,
              .patientsAfter = {"5|Smith|Rex|1990-03-05|M", "9|Smith|Rex||M"},
              .imagesAfter = {"1.1|5"}},
    ApplyCase{.name = "EditNumberingOverwritesByIdAlone",
              .uniquePatientId = 1, .mode = 1,
              .patients = {"5|Smith|Rex|1990-03-05|M"},
              .patIdFile = QByteArray(" 200 \r\n"),
              .rows = kSmithRows,
              .typed = {{0, "Smithers"}},
              .answers = {Answer::Yes},
              .idAtLoad = "5", .idEnabled = false, .questions = 1,
              .patientsAfter = {"5|Smithers|Rex|1990-03-05|M"},
              .patIdFileAfter = QByteArray(" 200 \r\n")},
    ApplyCase{.name = "BlankRequiredFieldsKeepTheDialogOpen",
              .typed = {{0, "  "}, {1, "5"}, {2, ""}, {3, "05.03.1990"}},
              .accepted = false, .warnings = 1,
              .patientsAfter = {}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(DatabaseFixture, ValidationListsTheLabelsOfBlankFields)
{
    CurrentPatient().PatientEditMode = 0;
    FieldEditForm dialog;
    // A blank counts as missing here, unlike in CheckPatientFields, which accepts it as content.
    dialog.txtInput[0]->setText(" ");
    dialog.txtInput[1]->setText("5");
    dialog.txtInput[3]->setText("");
    dialog.cmdApply_Click();
    ASSERT_EQ(boxes.shown.size(), 1u);
    // Field 2 was never touched and is listed because a new patient starts with empty fields. The
    // labels come in field order, each ending with a line break; the sex is absent, as the combo
    // box has a value from the start.
    EXPECT_EQ(boxes.shown[0].text, DbMessage(41) + "\r\nOwner\r\nPatient\r\nBirth date\r\n");
    EXPECT_EQ(boxes.shown[0].buttons, MessageBoxes::Buttons::Ok);
}

TEST_F(DatabaseFixture, EditorLoadsRowsLabelsAndSex)
{
    setRows({"Smith", "5", "Rex", "05.03.1990", "f", "ACC", "Thorax", "note"});
    // The rows are the same in both passes. Only edit mode takes the texts over, while the sex is
    // preselected for a new patient as well.
    for (const qint16 mode : {0, 1}) {
        CurrentPatient().PatientEditMode = mode;
        FieldEditForm dialog;
        // Row 5 "f" preselects "F" in both modes.
        EXPECT_EQ(dialog.cboSex->currentText(), "F");
        EXPECT_EQ(dialog.cboSex->count(), 3);
        EXPECT_EQ(dialog.Label1[0]->text(), "Owner");
        EXPECT_EQ(dialog.Label1[4]->text(), "Sex");
        EXPECT_EQ(dialog.Label1[7]->text(), "Description");
        EXPECT_EQ(dialog.Label1[8]->text(), "[ " + QLocale().toString(QDate::currentDate(), "dd.MM.yyyy") + " ]");
        // The fifth value is the accession number, because the sex from row 5 goes to the combo
        // box.
        const QStringList expected = mode == 1 ? QStringList{"Smith", "5", "Rex", "05.03.1990", "ACC", "Thorax", "note"}
                                               : QStringList{"", "", "", "", "", "", ""};
        for (int i = 0; i < 7; ++i)
            EXPECT_EQ(dialog.txtInput[i]->text(), expected[i]) << "mode " << mode << " field " << i;
        // Keeps the ID as it was loaded, so the patient's old ID is still known after another one
        // is typed.
        EXPECT_EQ(dialog.LookupPatID, mode == 1 ? "5" : "");
    }
}

TEST_F(DatabaseFixture, LeavingAnyFieldNormalisesTheBirthDate)
{
    CurrentPatient().PatientEditMode = 0;
    FieldEditForm dialog;
    dialog.txtInput[3]->setText("5.3.90");
    // The argument names the field being left. Here it is field 0, yet the birth date in field 3
    // is converted, with the two-digit year 90 read as 1990.
    dialog.txtInput_LostFocus(0);
    EXPECT_EQ(dialog.txtInput[3]->text(), "05.03.1990");
    // The written month is understood because the fixture sets German as the default locale.
    dialog.txtInput[3]->setText("5. März 1990");
    dialog.txtInput_LostFocus(3);
    EXPECT_EQ(dialog.txtInput[3]->text(), "05.03.1990");
    // Text that is no date is emptied when a field is left, so the later check finds a missing
    // value and wrong text never reaches the database. The search list, in contrast, passes such
    // text on to the rows.
    dialog.txtInput[3]->setText("no date");
    dialog.txtInput_LostFocus(5);
    EXPECT_EQ(dialog.txtInput[3]->text(), "");
    // Then Apply names the birth date as missing.
    dialog.txtInput[0]->setText("Smith");
    dialog.txtInput[1]->setText("5");
    dialog.txtInput[2]->setText("Rex");
    dialog.cmdApply_Click();
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_TRUE(boxes.shown[0].text.endsWith("\r\nBirth date\r\n"));
}

TEST_F(DatabaseFixture, DatabaseFailureInApplyIsShownAndKeepsTheDialogOpen)
{
    // The connection is closed before the file is removed, so Apply has to open a database that is
    // gone and cannot go on working with the old handle.
    ImageDatabase::instance().shutdown();
    QFile::remove(folder->file("local.mdb"));
    CurrentPatient().PatientEditMode = 0;
    FieldEditForm dialog;
    dialog.txtInput[0]->setText("Smith");
    dialog.txtInput[1]->setText("5");
    dialog.txtInput[2]->setText("Rex");
    dialog.txtInput[3]->setText("05.03.1990");
    dialog.cmdApply_Click();
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].icon, Icon::Critical);
    // Error texts start with "#" and the error number, as in "#6: Overflow".
    EXPECT_TRUE(boxes.shown[0].text.startsWith("#"));
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    EXPECT_TRUE(errorLog().contains("FieldEditForm cmdApply"));
    // The patient rows take the dialog's values only when Apply succeeds, so after the failure
    // they are still empty.
    EXPECT_EQ(PatientFields().text(PatientRows::LastName), "");
}

TEST_F(DatabaseFixture, CounterAtTheLargestNumberReportsOverflow)
{
    Settings().UniquePatientID = 1;
    // This is the largest signed 32-bit number. It can still be loaded and offered as an ID, but
    // the following number, 2147483648, no longer fits, so the error appears at Apply and not when
    // the dialog opens.
    ASSERT_TRUE(PatientIdFile::write(2147483647));
    CurrentPatient().PatientEditMode = 0;
    FieldEditForm dialog;
    EXPECT_EQ(dialog.txtInput[1]->text(), "2147483647");
    dialog.txtInput[0]->setText("Smith");
    dialog.txtInput[2]->setText("Rex");
    dialog.txtInput[3]->setText("05.03.1990");
    dialog.cmdApply_Click();
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, "#6: Overflow");
    // The failed step leaves the file at its old number instead of wrapping round to a negative
    // one.
    EXPECT_EQ(PatientIdFile::read(), 2147483647);
}

TEST_F(DatabaseFixture, EditorShownModallyClosesOnCancelWithoutChanges)
{
    setRows({"Smith", "5", "Rex", "05.03.1990", "M"});
    // OpenPatientEditor returns only when the dialog is closed, so the steps are queued beforehand
    // and run inside the dialog's own event loop. The click on Cancel at their end is what lets
    // the test continue.
    QTimer::singleShot(0, [] {
        // The dialog is created inside OpenPatientEditor, which hands out no pointer, so it is
        // found as the active modal window.
        auto *dialog = qobject_cast<FieldEditForm *>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->txtInput[0]->text(), "Smith");
        dialog->txtInput[0]->setText("Changed");
        dialog->cmdCancel->click();
    });
    OpenPatientEditor(nullptr, 1, "Patient Data");
    // "Changed" was typed into the dialog only; without Apply it reaches neither the rows nor the
    // database.
    EXPECT_EQ(PatientFields().text(PatientRows::LastName), "Smith");
    EXPECT_EQ(count("SELECT COUNT(*) FROM Patient"), 0);
    // The mode passed to OpenPatientEditor stays in the current patient after Cancel; it is not
    // set back.
    EXPECT_EQ(CurrentPatient().PatientEditMode, 1);
}
