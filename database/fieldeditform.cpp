/*
 * Shows a patient's data for entry or editing and, on Apply, carries it into the image database,
 * the stored image files and the current patient's rows. OpenPatientEditor sets the mode in the
 * state shared through CurrentPatient(), and the constructor builds the widgets and has Form_Load
 * fill them from the rows. cmdApply_Click then works in a fixed order: check the fields, look the
 * patient up, overwrite or add, copy the dialog into the rows, move the counter on, announce the
 * patient. A step that returns early leaves the dialog open for another try.
 */
#include "fieldeditform.h"
#include "core/errorlog.h"
#include "core/settings.h"
#include "currentpatient.h"
#include "databasetexts.h"
#include "core/datetext.h"
#include "imagedatabase.h"
#include "messageboxes.h"
#include "patientidchange.h"
#include "patientidfile.h"
#include "patientstore.h"
#include <QComboBox>
#include <QEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSqlError>
#include <limits>

namespace {

// Patient row shown by text field i.
int rowOfField(int i) { return i < 4 ? i + 1 : i + 2; }

const QString kApplySource = QStringLiteral("FieldEditForm cmdApply");

// A title text of the language database; fallback when it has none.
QString idChangeText(const QString &key, const QString &fallback)
{
    const QString text = DbTitleText(key);
    return text.isEmpty() ? fallback : text;
}

} // namespace

FieldEditForm::FieldEditForm(QWidget *parent, const QString &patientTabCaption)
    : QDialog(parent), m_tabCaption(patientTabCaption)
{
    setObjectName(QStringLiteral("FieldEditForm"));
    setWindowTitle(QStringLiteral("Patient Data"));
    setModal(true);

    auto *grid = new QGridLayout;
    for (int i = 0; i < 8; ++i) {
        Label1[i] = new QLabel(this);
        // The captions come from the patient rows, so plain text keeps Qt from reading characters
        // such as "<" in them as markup.
        Label1[i]->setTextFormat(Qt::PlainText);
        Label1[i]->setObjectName(QStringLiteral("Label1_%1").arg(i));
    }
    Label1[8] = new QLabel(QStringLiteral("[ TT.MM.YYYY ]"), this);
    Label1[8]->setTextFormat(Qt::PlainText);
    Label1[8]->setObjectName(QStringLiteral("Label1_8"));
    for (int i = 0; i < 7; ++i) {
        txtInput[i] = new QLineEdit(this);
        txtInput[i]->setObjectName(QStringLiteral("txtInput_%1").arg(i));
        // The filter lets eventFilter see the loss of focus, on which the birth date is rewritten.
        txtInput[i]->installEventFilter(this);
    }
    // Room for the long forms a birth date may be typed in; it is rewritten short on leaving.
    txtInput[3]->setMaxLength(32);
    cboSex = new QComboBox(this);
    cboSex->setObjectName(QStringLiteral("cboSex"));
    cboSex->setEditable(false);
    cboSex->installEventFilter(this);

    // Stacked in row order: fields 0 to 3, the sex list, fields 4 to 6.
    QWidget *editors[8] = {txtInput[0], txtInput[1], txtInput[2], txtInput[3], cboSex, txtInput[4], txtInput[5], txtInput[6]};
    for (int r = 0; r < 8; ++r) {
        grid->addWidget(Label1[r], r, 0);
        // The birth date shares its cell with the format hint Label1[8]; the other rows hold a
        // single editor.
        if (r == 3) {
            auto *dateRow = new QHBoxLayout;
            dateRow->addWidget(txtInput[3], 1);
            dateRow->addWidget(Label1[8], 1);
            grid->addLayout(dateRow, r, 1);
        } else {
            grid->addWidget(editors[r], r, 1);
        }
    }
    txtInput[0]->setMinimumWidth(240);

    cmdApply = new QPushButton(QStringLiteral("Apply"), this);
    cmdApply->setObjectName(QStringLiteral("cmdApply"));
    cmdCancel = new QPushButton(QStringLiteral("Cancel"), this);
    cmdCancel->setObjectName(QStringLiteral("cmdCancel"));
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cmdApply);
    buttons->addWidget(cmdCancel);
    auto *outer = new QVBoxLayout(this);
    outer->addLayout(grid);
    outer->addLayout(buttons);

    // The editors are chained in the order they are stacked, so Tab goes from the birth date to
    // the sex list and then on to field 4.
    for (int r = 0; r < 7; ++r)
        setTabOrder(editors[r], editors[r + 1]);
    setTabOrder(editors[7], cmdApply);
    setTabOrder(cmdApply, cmdCancel);

    connect(cmdApply, &QPushButton::clicked, this, &FieldEditForm::cmdApply_Click);
    connect(cmdCancel, &QPushButton::clicked, this, &FieldEditForm::cmdCancel_Click);

    // Runs last because it fills the labels, fields and buttons created above.
    Form_Load();
}

void FieldEditForm::Form_Load()
{
    CurrentPatientState &state = CurrentPatient();
    const PatientRows &rows = state.rows();
    m_editMode = state.PatientEditMode == 1;
    // Numbering and the ID-alone identity rule hang on the same setting: where numbers are handed
    // out, the ID by itself identifies a patient.
    m_numbering = Settings().UniquePatientID != 0;

    // Replaces the design hint with today's date, which shows the user the short form by example.
    Label1[8]->setText(QStringLiteral("[ ") + DateText::toShortDate(QDate::currentDate()) + QStringLiteral(" ]"));
    cmdApply->setText(DbComponentText(QStringLiteral("cmdApply"), cmdApply->text()));
    cmdCancel->setText(DbComponentText(QStringLiteral("cmdCancel"), cmdCancel->text()));

    cboSex->clear();
    cboSex->addItems({QStringLiteral("M"), QStringLiteral("F"), QStringLiteral("O")});
    cboSex->setCurrentIndex(0);

    for (int i = 0; i < 7; ++i) {
        // Only edit mode fills the fields; a new patient starts with empty ones. rowOfField leaves
        // out row 5, which belongs to the sex list: field 3 reads row 4, field 4 reads row 6. The
        // labels have no such gap, so label i always takes row i + 1.
        if (m_editMode)
            txtInput[i]->setText(rows.text(rowOfField(i)));
        Label1[i]->setText(rows.label(i + 1));
    }
    Label1[7]->setText(rows.label(8));

    // findText compares case-sensitively, hence toUpper: a stored "f" selects "F". A blank or
    // unknown value gives -1 and leaves the first item, "M", selected.
    const int sex = cboSex->findText(rows.text(PatientRows::Sex).toUpper());
    if (sex >= 0)
        cboSex->setCurrentIndex(sex);

    if (!m_tabCaption.isEmpty())
        setWindowTitle(m_tabCaption);

    m_automaticId = false;
    // The ID field is open to typing in two cases: numbering is off, or a new patient is entered
    // while no number file exists. An ID read from the file, or one being edited under numbering,
    // is locked.
    if (!m_editMode && m_numbering) {
        if (PatientIdFile::exists()) {
            if (const auto number = PatientIdFile::read()) {
                state.PatientIdCounter = nextFreeNumber(*number);
                txtInput[1]->setText(QString::number(state.PatientIdCounter));
                m_automaticId = true;
            }
            txtInput[1]->setEnabled(false);
        } else {
            txtInput[1]->setEnabled(true);
        }
    } else if (m_editMode && m_numbering) {
        txtInput[1]->setEnabled(false);
    } else {
        txtInput[1]->setEnabled(true);
    }

    // Holds the ID to search for on Apply. In edit mode this is the ID before the user changes it,
    // without which the stored row could not be found again. It stays empty for a typed ID, and
    // cmdApply_Click fills it.
    LookupPatID = (m_editMode || m_numbering) ? txtInput[1]->text() : QString();
}

// Counts up from the given number until no patient has it as ID: with 17 and 18 stored, 17 gives
// 19. When the database cannot be opened the number comes back unchanged, and when a count fails
// the search ends with the number reached so far.
qint32 FieldEditForm::nextFreeNumber(qint32 number)
{
    ImageDatabase &idb = ImageDatabase::instance();
    if (!idb.open())
        return number;
    QSqlDatabase db = idb.connection();
    for (;;) {
        PatientStore::Error error;
        // The names are left empty because true compares the ID alone; a number used under any
        // name is taken.
        const auto count = PatientStore::countMatching(db, QString::number(number), QString(), QString(), true, &error);
        if (!count) {
            LogError(error.number, error.text, QStringLiteral("FieldEditForm Form_Load"));
            break;
        }
        // The largest qint32 ends the search even if it is taken, since one more step would
        // overflow.
        if (*count == 0 || number == std::numeric_limits<qint32>::max())
            break;
        ++number;
    }
    CloseImageDatabase();
    return number;
}

// Shows the failure to the user and logs it under the Apply source; the caller must still return
// by itself.
void FieldEditForm::reportFailure(int number, const QString &description)
{
    MsgBox(this, QStringLiteral("#") + QString::number(number) + QStringLiteral(": ") + description,
           MessageBoxes::Icon::Critical, MessageBoxes::Buttons::Ok);
    LogError(number, description, kApplySource);
}

QString FieldEditForm::sexItem() const { return cboSex->currentText(); }

void FieldEditForm::cmdApply_Click()
{
    CurrentPatientState &state = CurrentPatient();

    // 1. A new patient starts a new study, whatever follows.
    if (!m_editMode)
        state.ResetStudy();

    // 2. Required fields.
    QString missing;
    // The first four fields are required: last name, ID, first name and birth date. Blanks alone
    // count as empty, and the labels of all missing fields are gathered for a single message.
    for (int i = 0; i < 4; ++i) {
        if (txtInput[i]->text().trimmed().isEmpty())
            missing += Label1[i]->text() + QStringLiteral("\r\n");
    }
    if (!missing.isEmpty()) {
        MsgBox(this, DbMessage(41) + QStringLiteral("\r\n") + missing, MessageBoxes::Icon::Exclamation,
               MessageBoxes::Buttons::Ok);
        return;
    }

    // 3. Database.
    ImageDatabase &idb = ImageDatabase::instance();
    if (!idb.open()) {
        reportFailure(idb.lastErrorNumber(), idb.lastErrorText());
        return;
    }
    QSqlDatabase db = idb.connection();
    const bool idAlone = Settings().UniquePatientID != 0;

    // An automatic number taken meanwhile is passed over.
    if (m_automaticId) {
        // The number was picked when the dialog opened, and another patient may have been stored
        // under it since. If 17 was shown and is now taken, the counter, the field and LookupPatID
        // all move to 18; a LookupPatID left at 17 would find the other patient.
        const qint32 free = nextFreeNumber(state.PatientIdCounter);
        if (free != state.PatientIdCounter) {
            state.PatientIdCounter = free;
            txtInput[1]->setText(QString::number(free));
            LookupPatID = txtInput[1]->text();
        }
    }
    if (LookupPatID.isEmpty())
        LookupPatID = txtInput[1]->text();

    // 4. The patient under the identity rule.
    PatientStore::Error error;
    // Searches with the ID as loaded but the names as typed. Under the ID-alone rule the names do
    // not matter; otherwise a changed name can give a count of 0, and the patient is then added
    // instead of overwritten.
    const auto count = PatientStore::countMatching(db, LookupPatID, txtInput[0]->text(), txtInput[2]->text(), idAlone, &error);
    if (!count) {
        reportFailure(error.number, error.text);
        return;
    }

    // 5. Overwrite after asking (edit mode only: a new patient never replaces another one), or add.
    bool markedForAdding = false;
    // Answering No writes nothing to the database, yet the steps after it still run: the rows take
    // the dialog's values and the dialog closes.
    if (*count > 0 && m_editMode) {
        const auto answer = MsgBox(this, DbMessage(42), MessageBoxes::Icon::Question, MessageBoxes::Buttons::YesNo);
        if (answer == MessageBoxes::Answer::Yes) {
            const auto key = PatientStore::firstMatching(db, LookupPatID, txtInput[0]->text(), txtInput[2]->text(), idAlone, &error);
            // Reads the row as it is before the change; its ID and names are needed below to find
            // the images that belong to it.
            const auto old = key && *key > 0 ? PatientStore::patientByKey(db, *key, &error) : std::nullopt;
            if (!old) {
                // An empty error text means the query worked but gave no row, so a text is
                // supplied here.
                reportFailure(error.number, error.text.isEmpty() ? QStringLiteral("The patient row was not found") : error.text);
                return;
            }
            PatientStore::PatientValues now;
            now.LastName = txtInput[0]->text();
            now.PATID = txtInput[1]->text();
            now.FirstName = txtInput[2]->text();
            now.Birthdate = DateText::toStored(txtInput[3]->text());
            now.Sex = sexItem();

            // Counts the patients under the old ID whatever their names. The patient itself is one
            // of them, so 1 means nobody else uses the ID.
            const auto sharing = PatientStore::countMatching(db, old->PATID, QString(), QString(), true, &error);
            if (!sharing) {
                reportFailure(error.number, error.text);
                return;
            }
            // Letter case is ignored as in the identity rule: going from "ab1" to "AB1" updates
            // the row but rewrites no files.
            const bool idChanged = now.PATID.compare(old->PATID, Qt::CaseInsensitive) != 0;
            // Files are looked up by ID alone, so with a shared ID the rewrite would also reach
            // the images of the other patients.
            if (idChanged && *sharing > 1) {
                MsgBox(this, QStringLiteral("The patient ID cannot be changed: other patients share the ID ") + old->PATID
                                 + QStringLiteral("."),
                       MessageBoxes::Icon::Exclamation, MessageBoxes::Buttons::Ok);
                return;
            }
            if (idChanged) {
                // The new identity must not be another patient's.
                const auto taken = PatientStore::countMatching(db, now.PATID, now.LastName, now.FirstName, idAlone, &error);
                if (!taken) {
                    reportFailure(error.number, error.text);
                    return;
                }
                if (*taken > 0) {
                    MsgBox(this, QStringLiteral("The patient ID cannot be changed: another patient is stored under ")
                                     + now.PATID + QStringLiteral("."),
                           MessageBoxes::Icon::Exclamation, MessageBoxes::Buttons::Ok);
                    return;
                }
            }
            // The stored files carry the ID too: every one of them is rewritten before the rows
            // change, and put back when anything fails.
            PatientIdRewrite rewrite;
            QStringList files;
            int archived = 0;
            if (idChanged) {
                QString why;
                // Collects the files under the old ID and the number of archived images, which is
                // only used for the closing message.
                if (!PatientIdRewrite::FilesOf(db, old->PATID, &files, &archived, &why)) {
                    reportFailure(-1, why);
                    return;
                }
                QString failedFile;
                if (!rewrite.Apply(files, now.PATID, &failedFile, &why)) {
                    LogError(-1, QStringLiteral("Patient ID not changed, ") + failedFile + QStringLiteral(": ") + why, kApplySource);
                    MsgBox(this,
                           idChangeText(QStringLiteral("PatientIdNotChanged"),
                                        QStringLiteral("The patient ID was not changed: the image file %file could not be "
                                                       "rewritten (%reason). The images and the database are as before."))
                               .replace(QStringLiteral("%file"), QFileInfo(failedFile).fileName())
                               .replace(QStringLiteral("%reason"), why),
                           MessageBoxes::Icon::Exclamation, MessageBoxes::Buttons::Ok);
                    return;
                }
            }
            // The row and its images change together.
            const bool inTransaction = db.transaction();
            // The image rows follow the patient row. If the patient is alone under the old ID,
            // moveImages takes the images by that ID. If the ID is shared, it is unchanged at this
            // point, and renameImages uses the old names to pick out this patient's images from
            // the others'.
            bool ok = PatientStore::updatePatient(db, *key, now, &error);
            if (ok && *sharing <= 1)
                ok = PatientStore::moveImages(db, old->PATID, now, &error);
            else if (ok)
                ok = PatientStore::renameImages(db, old->PATID, old->LastName, old->FirstName, now.LastName, now.FirstName, &error);
            // A failed commit counts as a failure like any other, so the files are put back too
            // and do not end up with an ID the database lacks.
            if (ok && inTransaction && !db.commit()) {
                error = {SqlErrorNumber(db.lastError()), SqlErrorText(db.lastError())};
                ok = false;
            }
            if (!ok) {
                if (inTransaction)
                    db.rollback();
                rewrite.Rollback();
                reportFailure(error.number, error.text);
                return;
            }
            // The rewritten files become final only now that the database has accepted the change;
            // until here Rollback could still restore them.
            rewrite.Commit();
            if (idChanged && !files.isEmpty()) {
                QStringList uids;
                for (const QString &f : files) {
                    // The file name without its last suffix serves as the image's uid: "1.2.3.dcm"
                    // gives "1.2.3". The check for duplicates makes two files of one image count
                    // once in the message.
                    const QString uid = QFileInfo(f).completeBaseName();
                    if (!uids.contains(uid))
                        uids << uid;
                }
                // Images already loaded still carry the old ID; the hook, if one is set, passes
                // them the new one.
                if (PatientIdRewrite::ImagesInMemoryHook())
                    PatientIdRewrite::ImagesInMemoryHook()(uids, now.PATID);
                QString text = idChangeText(QStringLiteral("PatientIdChanged"),
                                            QStringLiteral("The patient ID was changed from %old to %new. Images rewritten: %count."));
                if (archived > 0)
                    text += QStringLiteral(" ")
                            + idChangeText(QStringLiteral("PatientIdChangedArchived"),
                                           QStringLiteral("Images already sent: %archived. At their destination they keep the old ID %old."));
                // The placeholders are filled after the archived sentence is appended, because
                // that sentence contains %old as well.
                text.replace(QStringLiteral("%old"), old->PATID)
                    .replace(QStringLiteral("%new"), now.PATID)
                    .replace(QStringLiteral("%count"), QString::number(uids.size()))
                    .replace(QStringLiteral("%archived"), QString::number(archived));
                MsgBox(this, text, MessageBoxes::Icon::Information, MessageBoxes::Buttons::Ok);
            }
        }
    } else {
        // Reached for every new patient and for an edited one that was not found. An existing
        // patient is not doubled, since AddPatient2Database applies the identity rule itself.
        markedForAdding = true;
    }

    // 6.
    CloseImageDatabase();

    // 7. The dialog becomes the patient rows.
    PatientRows &rows = state.rows();
    // Must come before the adding step, because AddPatient2Database takes the patient from these
    // rows and not from the dialog.
    rows.setText(PatientRows::LastName, txtInput[0]->text());
    rows.setText(PatientRows::PatientID, txtInput[1]->text());
    rows.setText(PatientRows::FirstName, txtInput[2]->text());
    rows.setText(PatientRows::Birthdate, txtInput[3]->text());
    rows.setText(PatientRows::Sex, sexItem());
    rows.setText(PatientRows::Accessionnumber, txtInput[4]->text());
    rows.setText(PatientRows::Bodypart, txtInput[5]->text());
    rows.setText(PatientRows::Description, txtInput[6]->text());

    // 8.
    if (markedForAdding)
        AddPatient2Database();

    // 9. The counter moves on whatever was decided above.
    if (!m_editMode && m_numbering) {
        // Tested before the increment, since overflowing a signed number is undefined in C++.
        if (state.PatientIdCounter == std::numeric_limits<qint32>::max()) {
            reportFailure(6, QStringLiteral("Overflow"));
            return;
        }
        ++state.PatientIdCounter;
        // The file is updated only where it exists already; without one the counter advances in
        // memory alone.
        if (PatientIdFile::exists() && !PatientIdFile::write(state.PatientIdCounter)) {
            reportFailure(-1, QStringLiteral("Cannot write ") + PatientIdFile::path());
            return;
        }
    }

    // 10.
    state.TakePatient(txtInput[1]->text(), txtInput[0]->text(), txtInput[2]->text());

    // 11.
    accept();
}

void FieldEditForm::cmdCancel_Click() { reject(); }

// The field's index is ignored: whichever text field loses the focus, the birth date is brought
// into its normal form.
void FieldEditForm::txtInput_LostFocus(int)
{
    txtInput[3]->setText(DateText::normalise(txtInput[3]->text()));
}

// Watches the text fields for loss of focus and the sex list for key presses. The focus event is
// passed on after its handling, so the field still reacts to it itself.
bool FieldEditForm::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::FocusOut) {
        for (int i = 0; i < 7; ++i) {
            if (watched == txtInput[i]) {
                txtInput_LostFocus(i);
                break;
            }
        }
    } else if (watched == cboSex && event->type() == QEvent::KeyPress) {
        // cboSex_KeyPress: typed characters are discarded; the user picks an item.
        const auto *key = static_cast<QKeyEvent *>(event);
        // Returning true swallows the key. A space is printable and is dropped too, while Tab,
        // Enter and the arrow keys get through, so the list can still be used from the keyboard.
        if (!key->text().isEmpty() && key->text().at(0).isPrint())
            return true;
    }
    return QDialog::eventFilter(watched, event);
}

// The mode has to be set before the dialog is constructed, because the constructor already runs
// Form_Load, which reads it. The call returns once the dialog is closed.
void OpenPatientEditor(QWidget *parent, qint16 mode, const QString &patientTabCaption)
{
    CurrentPatient().PatientEditMode = mode;
    FieldEditForm dialog(parent, patientTabCaption);
    dialog.exec();
}
