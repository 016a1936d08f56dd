/*
 * Exercises the image clean-up from its selection queries up to the windows, the disk-space check
 * and the menu that start it. Tests of ImageCleanUp open the database first and call it directly.
 * Window tests start a run that goes on from a timer in the event loop, so they wait for the Run
 * button to be enabled again, or for the window to close, before they look at rows, files and
 * status text. Where modal windows block the caller, a timer set up beforehand watches and
 * operates them.
 */
#include "cleanupfixture.h"
#include "app/mainform.h"
#include "core/subsystemservices.h"
#include "database/cleanrequestform.h"
#include "database/cleanupform.h"
#include "database/imagecleanup.h"
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <deque>

namespace {

// The tests join these lines with newlines and compare the whole status text, so a missing, extra
// or misplaced line fails as well as a changed wording.
const QString kStatus0 = "No images match the selection.";
const QString kStatus4 = "Patients without images are being deleted ...";
const QString kStatus5 = "Clean-up finished.";
const QString kStatus6 = "An error occurred during the clean-up.";
// Gives the number of images found when the run starts, while status2 gives the number really
// deleted. They differ after a cancel or a failure, as with 3 found and 2 deleted when one file is
// locked.
QString status3(int n) { return QString("%1 images are being deleted ...").arg(n); }
QString status2(int n) { return QString("%1 images have been deleted.").arg(n); }

// Message boxes and windows in the order they appeared.
class LoggingBoxes : public MessageBoxes
{
public:
    // Holds only a reference, so the list must outlive this object. Sharing it with a ModalWatcher
    // puts messages and windows into one sequence.
    explicit LoggingBoxes(QStringList &log) : m_log(log) {}
    Answer show(QWidget *, const QString &text, Icon icon, Buttons, const QString &) override
    {
        // The text is cut to 20 characters, so an expected entry has to be cut the same way; the
        // mark (!) stands for the exclamation icon.
        m_log << QString("message%1: %2").arg(icon == Icon::Exclamation ? " (!)" : "").arg(text.left(20));
        return Answer::Ok;
    }

private:
    QStringList &m_log;
};

// Watches the modal windows while a command runs: notes each clean-up window (as "wizard" or
// "automatic", by its Run button at opening) and each request window, and hands them to act.
class ModalWatcher
{
public:
    // Called again on each tick while the window is the active modal one. It closes the window
    // only when no run is active and none is waiting on the timer, so an automatic run is left to
    // finish, while an idle wizard is closed at once.
    std::function<void(CleanUpForm &)> onCleanUp = [](CleanUpForm &f) {
        if (!f.DeleteRunning && !f.DeleteTimer->isActive())
            f.close();
    };
    std::function<void(CleanRequestForm &)> onRequest = [](CleanRequestForm &f) { f.cmdExit->click(); };

    // Create the watcher before the call that opens a window: that call blocks, and its event loop
    // is what drives this timer.
    explicit ModalWatcher(QStringList &log) : m_log(log)
    {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { look(); });
        m_timer.start();
    }

private:
    // Looks at the topmost modal window only. A window is logged when it differs from the one seen
    // last, so the repeated ticks on the same window add no further entries.
    void look()
    {
        QWidget *w = QApplication::activeModalWidget();
        if (auto *c = qobject_cast<CleanUpForm *>(w)) {
            if (m_seen != w) {
                m_seen = w;
                // Run is disabled from the start when the window opens for an automatic run, which
                // is how the two modes are told apart.
                m_log << (c->cmdRun->isEnabled() ? "wizard" : "automatic");
            }
            // Acting outside this timer's own handler, so that a window opened by the action
            // is watched as well.
            QTimer::singleShot(0, c, [this, c] { onCleanUp(*c); });
        } else if (auto *r = qobject_cast<CleanRequestForm *>(w)) {
            if (m_seen != w) {
                m_seen = w;
                m_log << "request";
                // Unlike onCleanUp, this is called once per window, so a click is not repeated.
                // The window is the timer's context object, so the call is dropped if the window
                // is destroyed first.
                QTimer::singleShot(0, r, [this, r] { onRequest(*r); });
            }
        }
    }
    QStringList &m_log;
    QTimer m_timer;
    // Becomes null when the window is destroyed, so a later window at the same address still
    // counts as a new one.
    QPointer<QWidget> m_seen;
};

} // namespace

TEST_F(CleanUpFixture, EachSelectionTakesItsImagesUpToTheCutOffDayInPatientOrder)
{
    addPatient("1", "Smith", "Rex");
    addPatient("2", "Adams", "Bella");
    // The number after the names is the age in days, followed by the time of day and the archived
    // flag. This image and the next lie on either side of a three-week limit, at 21 and 20 days.
    addImage("1.1", "1", "Smith", "Rex", 21, "10:00:00", 1);
    addImage("1.2", "1", "Smith", "Rex", 20);
    addImage("1.3", "1", "Smith", "Rex", 0, "09:00:00", 1);
    addImage("1.4", "1", "Smith", "Rex", 100);
    addImage("1.5", "1", "Smith", "Rex", -1); // dated tomorrow
    addImage("2.1", "2", "Adams", "Bella", 30, "11:00:00");
    addImage("2.2", "2", "Adams", "Bella", 30, "08:00:00", 1);

    struct Case
    {
        int index;
        qint16 weeks;
        QStringList uids;
    };
    // Three weeks are 21 days and the cut-off day is included, so 1.1 at 21 days is taken and 1.2
    // at 20 is not. Zero weeks reaches up to today, which takes 1.3 but not 1.5, dated tomorrow.
    // Adams comes before Smith, and within a patient the oldest image comes first: 2.2 at 08:00
    // precedes 2.1 at 11:00 on the same day. The weeks have no effect on the other three
    // selections.
    const Case cases[] = {
        {CleanUpSelection::OlderThanAge, 3, {"2.2", "2.1", "1.4", "1.1"}},
        {CleanUpSelection::OlderThanAge, 0, {"2.2", "2.1", "1.4", "1.1", "1.2", "1.3"}},
        {CleanUpSelection::Archived, 3, {"2.2", "1.1", "1.3"}},
        {CleanUpSelection::NotArchived, 3, {"2.1", "1.4", "1.2", "1.5"}},
        {CleanUpSelection::AllImages, 3, {"2.2", "2.1", "1.4", "1.1", "1.2", "1.3", "1.5"}},
        {7, 3, {"2.2", "2.1", "1.4", "1.1"}}, // no such selection: the age, the narrowest
    };
    ASSERT_TRUE(ImageDatabase::instance().open());
    for (const Case &c : cases) {
        const CleanUpSelection s(c.index, c.weeks, today);
        ImageCleanUp::Error error;
        const auto uids = ImageCleanUp::instanceUids(s.selectQuery(), &error);
        ASSERT_TRUE(uids) << error.text.toStdString();
        EXPECT_EQ(*uids, c.uids) << "selection " << c.index << ", " << c.weeks << " weeks";
        // The count comes from a query of its own, so it has to agree with the list for each
        // selection.
        const auto n = ImageCleanUp::count(s.countQuery(), &error);
        ASSERT_TRUE(n) << error.text.toStdString();
        EXPECT_EQ(*n, c.uids.size()) << "selection " << c.index;
    }
}

TEST_F(CleanUpFixture, AnImageGoesWithBothFilesOrNotAtAll)
{
    struct Case
    {
        const char *name;
        bool dcm, jpg;        // files present
        bool dcmRO, jpgRO;    // read-only
        bool deleted;         // the image is gone (both files and row)
    };
    // Missing files do not prevent a deletion, so a row without files can still be removed. One
    // read-only file of the two keeps both files and the row.
    const Case cases[] = {
        {"both files", true, true, false, false, true},
        {"no files", false, false, false, false, true},
        {"preview only", false, true, false, false, true},
        {"DICOM file read-only", true, true, true, false, false},
        {"preview read-only", true, true, false, true, false},
    };
    addPatient("1", "Smith", "Rex");
    addImage("9.9", "1", "Smith", "Rex", 50); // a neighbour that must stay untouched
    ASSERT_TRUE(ImageDatabase::instance().open());
    int n = 0;
    for (const Case &c : cases) {
        // Each case gets its own UID, 1.1 to 1.5, because rows of refused deletions stay in the
        // table.
        const QString uid = QString("1.%1").arg(++n);
        // The last argument keeps the fixture from writing the image files; the case decides below
        // which of them exist.
        addImage(uid, "1", "Smith", "Rex", 50, "10:00:00", 0, false);
        if (c.dcm)
            writeFile(store + uid + ".dcm", "DICM");
        if (c.jpg)
            writeJpeg(store + uid + ".jpg");
        const auto readOnly = QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;
        if (c.dcmRO)
            QFile::setPermissions(store + uid + ".dcm", readOnly);
        if (c.jpgRO)
            QFile::setPermissions(store + uid + ".jpg", readOnly);

        ImageCleanUp::Error error;
        // On a Unix system a read-only file can be removed from a writable folder, so the refusal
        // cannot be left to the file system there.
        EXPECT_EQ(ImageCleanUp::deleteImage(uid, store, &error), c.deleted) << c.name;
        EXPECT_EQ(imageUids().contains(uid), !c.deleted) << c.name;
        EXPECT_EQ(stored(uid, ".dcm"), c.dcm && !c.deleted) << c.name;
        // With only the preview locked, the DICOM file has to survive too, so the image is never
        // left with half its files.
        EXPECT_EQ(stored(uid, ".jpg"), c.jpg && !c.deleted) << c.name;
        if (!c.deleted) {
            EXPECT_TRUE(error.text.contains("read-only")) << c.name << ": " << error.text.toStdString();
        }
    }
    // The neighbour shares the patient and the folder, so a deletion that matched too widely would
    // take it.
    EXPECT_TRUE(stored("9.9", ".dcm"));
    EXPECT_TRUE(stored("9.9", ".jpg"));
    EXPECT_TRUE(imageUids().contains("9.9"));
}

TEST_F(CleanUpFixture, ADeletionWhoseRowsStayLeavesTheFileInPlace)
{
    addPatient("1", "Smith", "Rex");
    // Both images are alike apart from their UIDs. The trigger below refuses only 1.5, so 1.6
    // shows that the same database still accepts other deletions.
    addImage("1.5", "1", "Smith", "Rex", 50);
    addImage("1.6", "1", "Smith", "Rex", 50);
    // The row delete fails (a database that refuses the statement).
    exec("CREATE TRIGGER refuse BEFORE DELETE ON Images WHEN OLD.InstanceUID = '1.5' "
         "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    ASSERT_TRUE(ImageDatabase::instance().open());
    ImageCleanUp::Error error;
    // The rows and files have to stay together: when the row delete is refused, the files must be
    // found under their own names again.
    EXPECT_FALSE(ImageCleanUp::deleteImage("1.5", store, &error));
    EXPECT_TRUE(error.text.contains("refused")) << error.text.toStdString();
    EXPECT_TRUE(stored("1.5", ".dcm")) << "the file is back under its name";
    EXPECT_TRUE(stored("1.5", ".jpg"));
    EXPECT_TRUE(imageUids().contains("1.5"));
    // Names starting with a dot are listed only with QDir::Hidden. None may remain in the store,
    // neither after this failure nor after the success below.
    EXPECT_EQ(QDir(store).entryList({".*"}, QDir::Files | QDir::Hidden), QStringList{});

    ASSERT_TRUE(ImageCleanUp::deleteImage("1.6", store, &error));
    EXPECT_FALSE(stored("1.6", ".dcm"));
    EXPECT_FALSE(imageUids().contains("1.6"));
    EXPECT_EQ(QDir(store).entryList({".*"}, QDir::Files | QDir::Hidden), QStringList{}) << "nothing left behind";
}

TEST_F(CleanUpFixture, AUidThatIsNoFileNameOfTheStoreTouchesNoFile)
{
    addPatient("1", "Smith", "Rex");
    // A row whose UID would lead out of the image store.
    addImage("../outside", "1", "Smith", "Rex", 50, "10:00:00", 0, false);
    // This is where the store path plus "../outside.dcm" leads, so a UID used unchecked as a file
    // name would reach this file.
    writeFile(folder->file("outside.dcm"), "precious");
    ASSERT_TRUE(ImageDatabase::instance().open());
    ImageCleanUp::Error error;
    EXPECT_FALSE(ImageCleanUp::deleteImage("../outside", store, &error));
    EXPECT_TRUE(QFile::exists(folder->file("outside.dcm")));
    // The row is kept as well, since the deletion is refused as a whole.
    EXPECT_EQ(imageUids(), QStringList{"../outside"});
}

TEST_F(CleanUpFixture, PatientsWithoutImagesGoAlsoWhenAnImageHasNoPatientId)
{
    addPatient("1", "Smith", "Rex");
    addPatient("2", "Jones", "Max");
    addPatient("3", "Brown", "Bella");
    addPatient("abc", "Green", "Tom");
    addImage("1.1", "1", "Smith", "Rex", 5);
    addImage("4.1", "ABC", "Green", "Tom", 5); // IDs compare without regard to case
    // This image has no patient ID. In SQL, NOT IN against a list containing NULL is never true,
    // so a delete written that way without excluding NULL would remove no patient at all.
    exec("INSERT INTO Images (InstanceUID, StudyDate) VALUES ('5.1', '2020-01-01')");
    ASSERT_TRUE(ImageDatabase::instance().open());
    ImageCleanUp::Error error;
    int deleted = -1;
    ASSERT_TRUE(ImageCleanUp::deletePatientsWithoutImages(&error, &deleted)) << error.text.toStdString();
    // Patients 2 and 3 have no image. Patient abc is kept by the image filed under ABC.
    EXPECT_EQ(deleted, 2);
    EXPECT_EQ(patientIds(), (QStringList{"1", "abc"}));
    EXPECT_EQ(imageUids().size(), 3);
}

TEST_F(CleanUpFixture, WizardDeletesTheChosenSelectionAndStaysOpen)
{
    Settings().AutoDelete = 0;
    addPatient("1", "Smith", "Rex");
    addImage("1.1", "1", "Smith", "Rex", 5, "10:00:00", 1);
    addImage("1.2", "1", "Smith", "Rex", 6, "10:00:00", 0);
    addImage("1.3", "1", "Smith", "Rex", 7, "10:00:00", 1);
    CleanUpForm form;
    EXPECT_EQ(form.windowTitle(), "CleanUp Wizard");
    ASSERT_EQ(form.cboAction->count(), 4);
    ASSERT_EQ(form.cboCommand->count(), 2);
    EXPECT_EQ(form.cboAction->currentIndex(), 0);
    EXPECT_EQ(form.cboCommand->currentIndex(), 0);
    EXPECT_EQ(form.cboAction->itemText(1), "Archived images");
    EXPECT_TRUE(form.cmdRun->isEnabled());
    form.show();
    form.cboAction->setCurrentIndex(CleanUpSelection::Archived);
    form.cmdRun->click();
    // Run is disabled within the click itself, so waiting for it to be enabled again cannot
    // succeed before the run has taken place.
    EXPECT_FALSE(form.cmdRun->isEnabled());
    ASSERT_TRUE(waitFor([&] { return form.cmdRun->isEnabled(); }));
    // Images 1.1 and 1.3 are archived, so two are found and two deleted; no patient line appears
    // because DontKeepPatient is 0.
    EXPECT_EQ(form.txtStatus->toPlainText(), status3(2) + "\n" + status2(2) + "\n" + kStatus5);
    EXPECT_EQ(form.vbProg->maximum(), 2);
    EXPECT_EQ(form.vbProg->value(), 2);
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(imageUids(), QStringList{"1.2"});
    EXPECT_FALSE(stored("1.1") || stored("1.1", ".jpg") || stored("1.3") || stored("1.3", ".jpg"));
    EXPECT_TRUE(stored("1.2") && stored("1.2", ".jpg"));
    EXPECT_EQ(patientIds(), QStringList{"1"}); // DontKeepPatient is 0
    // The query of the run remains readable in the shared state afterwards, with its archived
    // condition written as -1.
    EXPECT_TRUE(CleanUpState().CleanUpSelectQuery.statement.contains("archived = -1", Qt::CaseInsensitive));
}

TEST_F(CleanUpFixture, AnEmptySelectionStillDeletesPatientsWithoutImages)
{
    Settings().DontKeepPatient = 1;
    addPatient("1", "Smith", "Rex");
    addPatient("2", "Jones", "Max");
    // The only image is not archived, so the Archived selection below finds nothing.
    addImage("1.1", "1", "Smith", "Rex", 5, "10:00:00", 0);
    CleanUpForm form;
    form.cboAction->setCurrentIndex(CleanUpSelection::Archived);
    form.cmdRun_Click();
    ASSERT_TRUE(waitFor([&] { return form.cmdRun->isEnabled(); }));
    // The "no images" line takes the place of both count lines, and the patient step follows all
    // the same and removes patient 2.
    EXPECT_EQ(form.txtStatus->toPlainText(), kStatus0 + "\n" + kStatus4 + "\n" + kStatus5);
    EXPECT_EQ(patientIds(), QStringList{"1"});
    EXPECT_EQ(imageUids(), QStringList{"1.1"});
}

TEST_F(CleanUpFixture, TheAutomaticRunDeletesTheOldImagesAtOnceAndClosesWithAutoDelete)
{
    Settings().StudyDelete = 3;
    Settings().AutoDelete = 1;
    Settings().DontKeepPatient = 1;
    addPatient("1", "Smith", "Rex");
    addPatient("2", "Jones", "Max");
    addImage("1.1", "1", "Smith", "Rex", 21);
    addImage("1.2", "1", "Smith", "Rex", 20);
    addImage("2.1", "2", "Jones", "Max", 400);
    // Has to be set before the window is created, which then starts the run without a click.
    CleanUpState().CleanUpAutoMode = 1;
    QStringList seen;
    // Queued before OpenCleanUpForm, because that call returns only once the window has closed.
    // The check runs inside the window's own event loop.
    QTimer::singleShot(0, [&] {
        auto *f = qobject_cast<CleanUpForm *>(QApplication::activeModalWidget());
        ASSERT_NE(f, nullptr);
        seen << f->cboAction->itemText(0) << (f->cmdRun->isEnabled() ? "enabled" : "disabled");
    });
    QTimer::singleShot(10000, [] { // a window that never closes fails instead of hanging
        if (QWidget *w = QApplication::activeModalWidget())
            w->close();
    });
    OpenCleanUpForm(nullptr);
    // StudyDelete counts weeks, so 3 appears as 21 days.
    EXPECT_EQ(seen, (QStringList{"Images older than 21 days", "disabled"}));
    // The image of 21 days goes and the one of 20 stays. Patient 2 loses its only image and, with
    // DontKeepPatient set, goes too.
    EXPECT_EQ(imageUids(), QStringList{"1.2"});
    EXPECT_EQ(patientIds(), QStringList{"1"});
    EXPECT_FALSE(stored("2.1"));
}

TEST_F(CleanUpFixture, TheAutomaticRunWithoutAutoDeleteKeepsTheWindowOpen)
{
    Settings().StudyDelete = 1;
    addPatient("1", "Smith", "Rex");
    // Ten days is past the limit of one week, so this image is taken.
    addImage("1.1", "1", "Smith", "Rex", 10);
    CleanUpState().CleanUpAutoMode = 1;
    CleanUpForm form;
    form.show();
    EXPECT_FALSE(form.cmdRun->isEnabled());
    // Run becomes available after the automatic run, and the window stays open because AutoDelete
    // was not switched on.
    ASSERT_TRUE(waitFor([&] { return form.cmdRun->isEnabled(); }));
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(form.txtStatus->toPlainText(), status3(1) + "\n" + status2(1) + "\n" + kStatus5);
    EXPECT_TRUE(imageUids().isEmpty());
}

TEST_F(CleanUpFixture, CancelFinishesTheImageInHandAndAFurtherRunGoesInFull)
{
    Settings().DontKeepPatient = 1;
    addPatient("1", "Smith", "Rex");
    for (int i = 1; i <= 5; ++i)
        addImage(QString("1.%1").arg(i), "1", "Smith", "Rex", i);
    CleanUpForm form;
    form.show();
    form.cboAction->setCurrentIndex(CleanUpSelection::AllImages);
    // The user clicks Cancel while the first image is being deleted.
    auto cancel = QObject::connect(form.vbProg, &QProgressBar::valueChanged, &form, [&](int value) {
        // The progress value reaches 1 with the first image, so the cancel arrives while four more
        // are waiting.
        if (value == 1)
            form.cmdCancel_Click();
    });
    form.cmdRun_Click();
    ASSERT_TRUE(waitFor([&] { return form.cmdRun->isEnabled(); }));
    EXPECT_TRUE(form.isVisible());
    // Five images were found and one deleted. A cancel skips the remaining images but not the
    // patient step, which keeps patient 1 because of the four images left.
    EXPECT_EQ(form.txtStatus->toPlainText(), status3(5) + "\n" + status2(1) + "\n" + kStatus4 + "\n" + kStatus5);
    EXPECT_EQ(imageUids().size(), 4);
    EXPECT_EQ(patientIds(), QStringList{"1"});

    // Otherwise the second run would be cancelled at its first image as well.
    QObject::disconnect(cancel);
    form.cmdRun_Click();
    ASSERT_TRUE(waitFor([&] { return form.cmdRun->isEnabled(); }));
    // All four remaining images go, so the earlier cancel must not carry over into a new run. With
    // the last image gone, the patient goes too.
    EXPECT_EQ(form.txtStatus->toPlainText(), status3(4) + "\n" + status2(4) + "\n" + kStatus4 + "\n" + kStatus5);
    EXPECT_TRUE(imageUids().isEmpty());
    EXPECT_TRUE(patientIds().isEmpty());
}

TEST_F(CleanUpFixture, ClosingTheWindowDuringARunEndsTheRunFirst)
{
    addPatient("1", "Smith", "Rex");
    for (int i = 1; i <= 4; ++i)
        addImage(QString("1.%1").arg(i), "1", "Smith", "Rex", i);
    CleanUpForm form;
    form.show();
    form.cboAction->setCurrentIndex(CleanUpSelection::AllImages);
    bool closedWhileRunning = false;
    QObject::connect(form.vbProg, &QProgressBar::valueChanged, &form, [&](int value) {
        if (value == 1) {
            form.close(); // the close box
            // Taken inside the handler, directly after close(): the window has to be still visible
            // and the run still active, as the closing is put off until the image in hand is done.
            closedWhileRunning = form.isVisible() && form.DeleteRunning;
        }
    });
    form.cmdRun_Click();
    // Waits for the window to disappear, because here the end of the run closes it.
    ASSERT_TRUE(waitFor([&] { return !form.isVisible(); }));
    EXPECT_TRUE(closedWhileRunning);
    EXPECT_FALSE(form.DeleteRunning);
    // Four found and one deleted, the same as after a cancel. The patient line is missing because
    // DontKeepPatient was not set.
    EXPECT_EQ(form.txtStatus->toPlainText(), status3(4) + "\n" + status2(1) + "\n" + kStatus5);
    EXPECT_EQ(imageUids().size(), 3);
    // Nothing runs on against the closed window.
    QTest::qWait(150);
    // A timer still running after the window closed would have deleted more images during the
    // wait.
    EXPECT_EQ(imageUids().size(), 3);
}

TEST_F(CleanUpFixture, CancelBeforeTheRunStartsClosesTheWindowAndDeletesNothing)
{
    addPatient("1", "Smith", "Rex");
    addImage("1.1", "1", "Smith", "Rex", 100);
    CleanUpForm form;
    form.show();
    form.cmdRun_Click();
    // No events are handled between the two calls, so the run is only scheduled at this point and
    // a cancel closes the window instead of stopping a deletion.
    form.cmdCancel_Click();
    EXPECT_FALSE(form.isVisible());
    // Gives a timer left active the time to fire, which would show as a missing image.
    QTest::qWait(200);
    EXPECT_EQ(imageUids(), QStringList{"1.1"});
    EXPECT_TRUE(stored("1.1"));
}

TEST_F(CleanUpFixture, AnImageThatCannotBeDeletedIsNotCountedAndIsFoundAgain)
{
    addPatient("1", "Smith", "Rex");
    for (int i = 1; i <= 3; ++i)
        addImage(QString("1.%1").arg(i), "1", "Smith", "Rex", 10);
    const QString locked = store + "1.2.dcm";
    // Without write permission this file makes the deletion of 1.2 fail, while its two neighbours
    // can be deleted.
    QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::ReadGroup);
    CleanUpForm form;
    form.cboAction->setCurrentIndex(CleanUpSelection::AllImages);
    form.cmdRun_Click();
    ASSERT_TRUE(waitFor([&] { return form.cmdRun->isEnabled(); }));
    // Three are found but only two counted as deleted. A single refused image does not stop the
    // run and adds no error line to the status; it appears in the log with its file name.
    EXPECT_EQ(form.txtStatus->toPlainText(), status3(3) + "\n" + status2(2) + "\n" + kStatus5);
    EXPECT_EQ(imageUids(), QStringList{"1.2"});
    EXPECT_TRUE(stored("1.2") && stored("1.2", ".jpg"));
    EXPECT_TRUE(errorLog().contains("CleanUpForm DeleteTimer"));
    EXPECT_TRUE(errorLog().contains("1.2.dcm"));

    QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    form.cmdRun_Click();
    ASSERT_TRUE(waitFor([&] { return form.cmdRun->isEnabled(); }));
    // The row stayed in the database, so the next run finds this one image and can now delete it.
    EXPECT_EQ(form.txtStatus->toPlainText(), status3(1) + "\n" + status2(1) + "\n" + kStatus5);
    EXPECT_TRUE(imageUids().isEmpty());
}

TEST_F(CleanUpFixture, ADatabaseFailureIsLoggedAndThePatientStepStillRuns)
{
    Settings().DontKeepPatient = 1;
    addPatient("1", "Smith", "Rex");
    addImage("1.1", "1", "Smith", "Rex", 100);
    addPatient("2", "Jones", "Max");
    // The image selection depends on this view, so it fails, while the tables behind the patient
    // step are still there.
    exec("DROP VIEW view_images");
    CleanUpForm form;
    form.cmdRun_Click();
    ASSERT_TRUE(waitFor([&] { return form.cmdRun->isEnabled(); }));
    // The error line comes after an empty first line, since no count was shown before it. The
    // patient step still runs and removes patient 2, who has no image.
    EXPECT_EQ(form.txtStatus->toPlainText(), "\n" + kStatus6 + "\n" + kStatus4 + "\n" + kStatus5);
    EXPECT_TRUE(errorLog().contains("CleanUpForm DeleteTimer"));
    EXPECT_EQ(imageUids(), QStringList{"1.1"});
    EXPECT_EQ(patientIds(), QStringList{"1"});
}

TEST_F(CleanUpFixture, FreeSpaceCheckRunsOrOffersTheCleanUpBelowTheLimit)
{
    struct Case
    {
        qint64 before, after;
        qint16 request;
        QStringList expected;
        bool deletes;
    };
    // LoggingBoxes cuts the text to 20 characters, so the expected message is cut alike.
    const QString message = "message (!): " + Messages()[56].left(20);
    // The limit is 100000000 bytes, and exactly that much is still enough. Below it, with request
    // 0, the automatic run comes first and the space is measured again: 99999999 afterwards brings
    // the message, 100000000 does not. With request 1 the message and the request window come
    // instead, and nothing is deleted by itself. A measurement of -1 counts as unknown and starts
    // nothing.
    const Case cases[] = {
        {100000000, 0, 0, {}, false},
        {99999999, 99999999, 0, {"automatic", message}, true},
        {99999999, 100000000, 0, {"automatic"}, true},
        {99999999, 0, 1, {message, "request"}, false},
        {-1, 0, 0, {}, false}, // not measurable: nothing on a guess
    };
    ASSERT_FALSE(Messages()[56].isEmpty());
    Settings().AutoDelete = 1;
    Settings().StudyDelete = 1;
    addPatient("1", "Smith", "Rex");
    for (const Case &c : cases) {
        // Added anew in each round, because some cases delete it and the end of the round clears
        // the table.
        addImage("1.1", "1", "Smith", "Rex", 30);
        Settings().RequestAutoDelete = c.request;
        QStringList log;
        LoggingBoxes logging(log);
        MessageBoxes::setStandIn(&logging);
        // Successive measurements take these in order, and the size of asked shows afterwards how
        // many were made.
        std::deque<qint64> answers{c.before, c.after};
        QStringList asked;
        CleanUpCommands::FreeSpace() = [&](const QString &folderAsked) {
            asked << folderAsked;
            const qint64 v = answers.front();
            answers.pop_front();
            return v;
        };
        ModalWatcher watcher(log);
        CleanUpCommands::CheckFreeDiskSpace(nullptr, folder->path());
        MessageBoxes::setStandIn(&boxes);
        EXPECT_EQ(log, c.expected) << c.before << "/" << c.request;
        EXPECT_EQ(imageUids().isEmpty(), c.deletes) << c.before << "/" << c.request;
        // Only the automatic run is followed by a second measurement; the other paths measure
        // once.
        EXPECT_EQ(asked.size(), c.expected.contains("automatic") ? 2 : 1) << c.before << "/" << c.request;
        EXPECT_EQ(asked.first(), folder->path());
        exec("DELETE FROM Images");
    }
    EXPECT_TRUE(errorLog().contains("MainForm CheckFreeDiskSpace"));
}

TEST_F(CleanUpFixture, NoSecondCleanUpStartsWhileOneIsOpen)
{
    int measured = 0;
    // Zero bytes is below the limit, so a check that got as far as measuring would go on to a
    // clean-up.
    CleanUpCommands::FreeSpace() = [&](const QString &) { ++measured; return qint64(0); };
    {
        // Constructing the window is enough for it to count as open; it is never shown here. The
        // inner block destroys it before the request window is tried on its own.
        CleanUpForm open;
        CleanUpCommands::CheckFreeDiskSpace(nullptr, folder->path());
        EXPECT_EQ(measured, 0);
    }
    {
        CleanRequestForm open;
        CleanUpCommands::CheckFreeDiskSpace(nullptr, folder->path());
        EXPECT_EQ(measured, 0);
    }
}

TEST_F(CleanUpFixture, TheRequestWindowOpensTheWizardTheAutomaticRunOrNothing)
{
    struct Case
    {
        const char *button;
        QStringList expected;
        bool deletes;
    };
    const Case cases[] = {
        {"cmdWizard", {"request", "wizard"}, false},
        {"cmdAutoDelete", {"request", "automatic"}, true},
        {"cmdExit", {"request"}, false},
    };
    // Three weeks give the 21 days in the window's text, and the image of 30 days below is old
    // enough for the automatic run.
    Settings().StudyDelete = 3;
    Settings().AutoDelete = 1;
    addPatient("1", "Smith", "Rex");
    for (const Case &c : cases) {
        addImage("1.1", "1", "Smith", "Rex", 30);
        QStringList log;
        QString info;
        ModalWatcher watcher(log);
        // Replaces the default click on Exit. The label is read before the click, because the
        // button may close the window.
        watcher.onRequest = [&](CleanRequestForm &f) {
            info = f.lblAutoDeleteInfo->text();
            // The button is looked up by its object name, which has to equal the name in the case
            // table.
            f.findChild<QPushButton *>(c.button)->click();
        };
        // Returns only after the request window and whatever it opened have closed, so the log is
        // complete here.
        CleanUpCommands::ShowCleanRequestForm(nullptr);
        EXPECT_EQ(log, c.expected) << c.button;
        EXPECT_EQ(info, "Delete all images older than 21 days automatically now.");
        EXPECT_EQ(imageUids().isEmpty(), c.deletes) << c.button;
        // The request window must no longer count as open, or a later disk-space check would be
        // skipped.
        EXPECT_FALSE(CleanRequestForm::anyOpen());
        exec("DELETE FROM Images");
    }
}

TEST_F(CleanUpFixture, TheMenuOpensTheWizardAfterAnAutomaticRunAndTheExitRunsTheAutomaticOne)
{
    Settings().AutoDelete = 1;
    Services() = SubsystemServices();
    // Fills the slots with the real clean-up functions, after the line above has emptied them.
    RegisterCleanUpServices(Services());
    addPatient("1", "Smith", "Rex");
    addImage("1.1", "1", "Smith", "Rex", 300);
    QStringList log;
    {
        MainForm form;
        ModalWatcher watcher(log);
        Services().RunAutomaticCleanUp(form);
        EXPECT_TRUE(imageUids().isEmpty());
        addImage("1.2", "1", "Smith", "Rex", 300);
        // The automatic run before it must not leave its mode switched on, or the menu would start
        // a deletion instead of the wizard.
        form.mnuViewCleanUp->trigger();
    }
    // The slots are emptied only after the inner block has destroyed the main window and the
    // watcher.
    Services() = SubsystemServices();
    EXPECT_EQ(log, (QStringList{"automatic", "wizard"}));
    // Like the first image, this one is 300 days old and would have gone in an automatic run. That
    // it remains shows that the wizard deletes nothing without a click on Run.
    EXPECT_EQ(imageUids(), QStringList{"1.2"});
}

TEST_F(CleanUpFixture, WithoutTheLanguageDatabaseTheWindowsKeepTheirDesignCaptions)
{
    // Removed before either window is created, so their constructors find no texts to load.
    ASSERT_TRUE(QFile::remove(folder->file("GUI/guilang.dat")));
    CleanUpForm cleanUp;
    EXPECT_EQ(cleanUp.windowTitle(), "CleanUp Wizard");
    EXPECT_EQ(cleanUp.cmdRun->text(), "Run");
    // The list of selections has to be filled even without translated texts, since a run depends
    // on the chosen index.
    EXPECT_EQ(cleanUp.cboAction->count(), 4);
    CleanRequestForm request;
    EXPECT_EQ(request.cmdWizard->text(), "Wizard...");
    // The missing database is reported in the log and does not keep the windows from being
    // created.
    EXPECT_TRUE(errorLog().contains("DbComponentText CleanUpForm"));
}
