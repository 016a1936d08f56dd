#include "core/appstate.h"
#include "core/settings.h"
#include "database/messageboxes.h"
#include "database/studystrip.h"
#include "network/exportform.h"
#include "network/fileexport.h"
#include "platform/dicomviewer.h"
#include "platform/libimage.h"
#include "platform/libuidgenerator.h"
#include "platform/textcodec.h"
#include "sendimages.h"
#include "tests/support/testenv.h"
#include "tests/support/testboxes.h"
#include "viewer/viewertools.h"
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <zip.h>

namespace {

// Valid UIDs, so an export keeps them as file names; a UID that is not valid is replaced by a new
// one.
const QString kUid1 = "1.2.826.0.1.3680043.9.7777.101";
const QString kUid2 = "1.2.826.0.1.3680043.9.7777.102";
const QString kUid3 = "1.2.826.0.1.3680043.9.7777.103";

// A small grey image, 6 wide and 4 high, with the private display state (no edge enhancement).
LibImagePtr makeImage(const QString &uid, int rotation = 0)
{
    return SmallSendImage(uid, rotation, 0.0);
}

// The strip: entries 1.. with their file, visibility and send mark (0 is the hidden template).
class MarkedStrip : public StudyStrip
{
public:
    struct Entry { QString path; bool visible = true, marked = false; };
    QList<Entry> entries;
    // The hidden template at 0 counts too, so entry i of the strip is entries[i - 1].
    int entryCount() const override { return int(entries.size()) + 1; }
    // Callers must keep i below entryCount(): past the end QList::value gives a default Entry,
    // which counts as visible.
    bool entryVisible(int i) const override { return i >= 1 && entries.value(i - 1).visible; }
    QString entryPath(int i) const override { return i >= 1 ? entries.value(i - 1).path : QString(); }
    // A mark counts only on a visible entry, so an image removed from the strip is not exported
    // even if its mark is still set.
    bool entryMarked(int i) const override { return entryVisible(i) && entries.value(i - 1).marked; }
    void CreateThumbnailImage(const QString &) override {}
    int findEntryByFileName(const QString &) const override { return 0; }
    void setClickedPreviewIndex(int) override {}
    void PreviewPopupDelete_Click() override {}
    void setMultiOpenInProgress(bool) override {}
};

// Gives an empty list when the archive cannot be opened; ZIP_CHECKCONS also makes libzip refuse
// one whose structures contradict each other.
QStringList archiveNames(const QString &path)
{
    QStringList names;
    int error = 0;
    zip_t *za = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (!za)
        return names;
    for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i)
        names << QString::fromUtf8(zip_get_name(za, zip_uint64_t(i), 0));
    zip_close(za);
    // Sorted, so that a comparison does not depend on the order in which the files were packed.
    names.sort();
    return names;
}

// A file that cannot be opened gives "<missing>", so it is not mistaken for an empty one.
QByteArray contents(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Hidden files are listed by default, so a temporary file left behind under a dot name would fail
// the comparison.
QStringList entriesOf(const QString &folder, QDir::Filters filters = QDir::Files | QDir::Hidden)
{
    return QDir(folder).entryList(filters | QDir::NoDotAndDotDot, QDir::Name);
}

class ExportTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Settings() = ProgramSettings();
        Settings().Language = 1;
        AppState() = ApplicationState();
        Viewer().reset();
        EmailExport().reset();
        MessageBoxes::setStandIn(&boxes);
        QDir().mkpath(folder.file("dcmimg"));
        QDir().mkpath(folder.file("Export"));
    }
    void TearDown() override
    {
        MessageBoxes::setStandIn(nullptr);
        FileExport::setSaveDialog({});
        FileExport::setExportDialog({});
        StudyStrip::setCurrent(nullptr);
        Viewer().reset();
        EmailExport().reset();
    }
    // Writes a test image under its UID into dcmimg and returns the path. The rotation counts
    // quarter turns: 1 swaps the sides.
    QString stored(const QString &uid, int rotation = 0)
    {
        const QString path = folder.file("dcmimg/" + uid + ".dcm");
        makeImage(uid, rotation)->WriteFile(path);
        return path;
    }
    QString errorLog() const { return QString::fromLatin1(contents(folder.file("Logs/Error.log"))); }
    QStringList exportFolders() const { return entriesOf(folder.file("Export"), QDir::Dirs); }

    // Runs Send and waits for its end; the result of the archive step.
    qint32 send(ExportForm &form)
    {
        // The spy has to exist before the click, or a signal sent during the click would be lost.
        QSignalSpy finished(&form, &ExportForm::sendFinished);
        form.cmdSend_Click();
        // QSignalSpy::wait sees only signals that come after it is called, so an already recorded
        // one is checked first. -99 means no end within 20 s and differs from the archive results
        // 0, 2 and 3.
        if (finished.isEmpty() && !finished.wait(20000))
            return -99;
        return finished.first().first().toInt();
    }

    TempProgramFolder folder;
    AnsweringBoxes boxes;
};

} // namespace

// ---- the JPEG files and the export folder ----

TEST_F(ExportTest, JpegFilesAreNamedByUidShowTheStoredOrientationAndSkipUnreadableFiles)
{
    // Two levels below the program folder, so the UID "../../escaped" would lead to escaped.jpg in
    // that folder, where the test looks for it later.
    const QString out = folder.file("Export/out");
    QDir().mkpath(out);
    const QString turned = stored(kUid1, 1);
    const QString plain = stored(kUid2, 0);
    const QString broken = folder.file("dcmimg/broken.dcm");
    QFile f(broken);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not a DICOM file");
    f.close();
    // A UID that would leave the folder as a file name.
    const QString escaping = folder.file("dcmimg/escaping.dcm");
    makeImage("../../escaped")->WriteFile(escaping);

    QList<int> progress;
    const QStringList written = ExportForm::WriteJpegFiles({turned, broken, plain, escaping}, out,
                                                           [&](int k) { progress << k; });
    // Progress counts the files tried, not those written: the unreadable second file is reported
    // as well, giving four calls for three JPEG files.
    EXPECT_EQ(progress, (QList<int>{1, 2, 3, 4}));
    ASSERT_EQ(written.size(), 3);
    EXPECT_EQ(written[0], out + "/" + kUid1 + ".jpg");
    // The result keeps the order of the input without the skipped file, so the third input is the
    // second result.
    EXPECT_EQ(written[1], out + "/" + kUid2 + ".jpg");
    const QString newName = QFileInfo(written[2]).completeBaseName();
    EXPECT_TRUE(LibUidGenerator::isValidUid(newName)) << qPrintable(newName);
    EXPECT_EQ(QFileInfo(written[2]).path(), out);
    EXPECT_FALSE(QFile::exists(folder.file("escaped.jpg")));

    // The turn the user gave the image shows in its JPEG file: a quarter turn swaps the sides.
    EXPECT_EQ(QImage(written[0]).size(), QSize(4, 6));
    EXPECT_EQ(QImage(written[1]).size(), QSize(6, 4));
    EXPECT_TRUE(errorLog().contains("ExportForm ExportJPEG"));

    // A cancelled run stops before the next file.
    const QStringList none = ExportForm::WriteJpegFiles({turned, plain}, out, {}, [] { return true; });
    // The cancel function says yes from the start, so not even the first file is written. The
    // progress function is empty here, which must be allowed.
    EXPECT_TRUE(none.isEmpty());
}

TEST_F(ExportTest, EveryExportGetsAFolderOfItsOwnNamedByTheTime)
{
    // A fixed time makes the names predictable and lets two exports fall into the same second.
    const QDateTime now(QDate(2026, 3, 4), QTime(5, 6, 7));
    const QString root = folder.file("Export");
    const QString first = ExportForm::NewExportFolder(root, now);
    const QString second = ExportForm::NewExportFolder(root, now);
    EXPECT_EQ(first, root + "/20260304050607");
    // The name for 05:06:07 is taken by the first folder, so the second export moves one second
    // on, to 05:06:08, instead of sharing it.
    EXPECT_EQ(second, root + "/20260304050608");
    EXPECT_TRUE(QFileInfo(first).isDir());
    EXPECT_TRUE(QFileInfo(second).isDir());
    // The Export folder itself is made when it is missing; a file in its place gives no folder.
    EXPECT_EQ(ExportForm::NewExportFolder(folder.file("new/Export"), now), folder.file("new/Export/20260304050607"));
    QFile blocker(folder.file("blocked"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_EQ(ExportForm::NewExportFolder(folder.file("blocked"), now), QString());
}

TEST_F(ExportTest, CreateZipTellsArchiveNothingToPackAndRunTimeErrorsApart)
{
    ExportForm form(nullptr);
    const QString full = folder.file("Export/full");
    QDir().mkpath(full);
    stored(kUid1);
    ExportForm::WriteJpegFiles({folder.file("dcmimg/" + kUid1 + ".dcm")}, full);
    QFile old(full + "/images.zip");
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("an archive of an earlier try");
    old.close();
    // The earlier archive is read-only, which must not keep it from being replaced. The new one
    // holds just the JPEG file, so the old archive is not packed into it either.
    QFile::setPermissions(old.fileName(), QFileDevice::ReadOwner);

    EXPECT_EQ(form.CreateZIP(full), 0);
    EXPECT_EQ(archiveNames(full + "/images.zip"), QStringList{kUid1 + ".jpg"});

    const QString empty = folder.file("Export/empty");
    QDir().mkpath(empty);
    // 2 stands for a folder with nothing to pack, 0 above for a finished archive and 3 below for a
    // run-time error.
    EXPECT_EQ(form.CreateZIP(empty), 2);
    EXPECT_TRUE(boxes.texts.isEmpty()) << "nothing to pack is told by the caller";

    // The old archive's name is taken by a folder: it cannot be deleted.
    const QString taken = folder.file("Export/taken");
    // The inner folder keeps images.zip from being empty, so it cannot be removed as an empty
    // folder either.
    QDir().mkpath(taken + "/images.zip/inside");
    EXPECT_EQ(form.CreateZIP(taken), 3);
    EXPECT_TRUE(errorLog().contains("ExportForm CreateZIP"));
    // An empty folder name ends in the same error result, and again without a message box.
    EXPECT_EQ(form.CreateZIP(QString()), 3);
    EXPECT_TRUE(boxes.texts.isEmpty());
}

TEST_F(ExportTest, MailTextsAreWindowsTextEndingInCrLf)
{
    // Line ends become CR LF without doubling those already there, and a last one is added even to
    // an empty text. Characters take one byte each: "ö" is F6, and the check mark, which the code
    // page lacks, becomes "?".
    struct Case { const char *name; QString text; QByteArray bytes; } cases[] = {
        {"empty subject", "", "\r\n"},
        {"one line", "Röntgen Rex", "R\xf6ntgen Rex\r\n"},
        {"lines", "first\nsecond\r\nthird", "first\r\nsecond\r\nthird\r\n"},
        {"outside the code page", "\xe2\x9c\x93 ok", "? ok\r\n"},
    };
    for (const Case &c : cases) {
        const QString path = folder.file(QString("Export/%1.txt").arg(c.name));
        QString error;
        ASSERT_TRUE(ExportForm::WriteMailText(path, c.text, &error)) << c.name << qPrintable(error);
        EXPECT_EQ(contents(path), c.bytes) << c.name;
    }
    QString error;
    // The folder does not exist, so the file cannot be created; the error text has to name the
    // path.
    EXPECT_FALSE(ExportForm::WriteMailText(folder.file("nowhere/subject.txt"), "x", &error));
    EXPECT_TRUE(error.contains("nowhere"));
}

// ---- the window ----

TEST_F(ExportTest, SendLeavesTheArchiveAndTheTwoTextsAndPreparesTheMail)
{
    // The second image is turned by two quarter turns. The window takes its images from this list,
    // which the menu command would fill otherwise.
    EmailExport().EmailSelection = {stored(kUid1), stored(kUid2, 2)};
    ExportForm form(nullptr);
    EXPECT_EQ(form.windowTitle(), "Send E-Mail");
    EXPECT_EQ(form.cmdSend->text(), "Send");
    EXPECT_EQ(form.lblSubject->text(), "Subject:");
    form.txtSubject->setText("");
    form.txtBody->setPlainText("Dear colleague,\nthe pictures of Rex.");
    form.show();

    ASSERT_EQ(send(form), 0);
    const QString exportFolder = form.ExportFolder();
    ASSERT_EQ(exportFolders().size(), 1);
    EXPECT_EQ(QFileInfo(exportFolder).fileName(), exportFolders().first());
    // Year, month, day, hour, minute and second make 14 digits, as in 20260304050607.
    EXPECT_EQ(exportFolders().first().size(), 14);
    // The JPEG files are only a step on the way: once packed they are gone from the folder, and
    // just the archive and the two texts remain.
    EXPECT_EQ(entriesOf(exportFolder), (QStringList{"images.zip", "message.txt", "subject.txt"}));
    EXPECT_EQ(archiveNames(exportFolder + "/images.zip"), (QStringList{kUid1 + ".jpg", kUid2 + ".jpg"}));
    EXPECT_EQ(contents(exportFolder + "/subject.txt"), QByteArray("\r\n"));
    EXPECT_EQ(contents(exportFolder + "/message.txt"), QByteArray("Dear colleague,\r\nthe pictures of Rex.\r\n"));
    // Send starts no mailer itself. It leaves the flag and the folder for the menu command, which
    // acts on them after the window has closed.
    EXPECT_TRUE(EmailExport().MailPending);
    EXPECT_EQ(EmailExport().MailFolder, exportFolder);
    EXPECT_EQ(form.result(), QDialog::Accepted);
    EXPECT_FALSE(form.isVisible());
    EXPECT_TRUE(boxes.texts.isEmpty());

    // The window's texts come from the language texts.
    Settings().Language = 2;
    // Loading the form again renews its captions, so the same window changes to the new language.
    form.Form_Load();
    EXPECT_EQ(form.cmdSend->text(), "Skicka");
    EXPECT_EQ(form.lblMessage->text(), "Meddelande:");
}

TEST_F(ExportTest, SendWithoutAnyReadableImagePreparesNoMailAndKeepsTheTexts)
{
    EmailExport().EmailSelection = {folder.file("dcmimg/gone.dcm")};
    ExportForm form(nullptr);
    form.txtSubject->setText("Rex");
    form.show();

    EXPECT_EQ(send(form), 2);
    ASSERT_EQ(boxes.texts.size(), 1);
    EXPECT_TRUE(boxes.texts.first().startsWith("None of the marked images could be exported."));
    EXPECT_EQ(boxes.icons.first(), MessageBoxes::Icon::Critical);
    EXPECT_FALSE(EmailExport().MailPending);
    EXPECT_TRUE(exportFolders().isEmpty()) << "the empty export folder goes again";
    // The window stays open for another try, so the typed text is kept, and the button and the
    // fields that were locked during the run are usable again.
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(form.txtSubject->text(), "Rex");
    EXPECT_TRUE(form.cmdSend->isEnabled());
    EXPECT_FALSE(form.txtSubject->isReadOnly());
}

TEST_F(ExportTest, CancelPreparesNoMailAndLeavesNoFolder)
{
    // Twelve images keep the writing busy long enough for the cancel to arrive in the middle. The
    // UIDs end in 20 to 29, 210 and 211, so no two files share a name.
    QStringList many;
    for (int i = 0; i < 12; ++i)
        many << stored(QString("1.2.826.0.1.3680043.9.7777.2%1").arg(i));
    EmailExport().EmailSelection = many;

    // Cancel before Send.
    {
        ExportForm form(nullptr);
        form.show();
        form.cmdCancel_Click();
        EXPECT_EQ(form.result(), QDialog::Rejected);
        EXPECT_FALSE(form.isVisible());
    }
    // Cancel (Esc) while the JPEG files are written.
    {
        ExportForm form(nullptr);
        form.show();
        QSignalSpy written(&form, &ExportForm::jpegFilesWritten);
        QSignalSpy finished(&form, &ExportForm::sendFinished);
        form.cmdSend_Click();
        // The button is locked as soon as the run starts, so a second click cannot start another
        // one.
        EXPECT_FALSE(form.cmdSend->isEnabled());
        form.reject();
        // The writing step reports its end even after a cancel, and the test waits for that before
        // it looks at the folders. sendFinished must stay silent, as the archive step is not
        // reached.
        ASSERT_TRUE(written.wait(20000));
        EXPECT_TRUE(finished.isEmpty());
        EXPECT_EQ(form.result(), QDialog::Rejected);
        EXPECT_FALSE(form.isVisible());
    }
    EXPECT_FALSE(EmailExport().MailPending);
    EXPECT_TRUE(exportFolders().isEmpty());
}

// ---- the File menu's commands ----

TEST_F(ExportTest, EmailExportTakesTheVisibleMarkedEntriesAndStartsTheMailerOnTheFolder)
{
    MarkedStrip strip;
    // Only the first and the fourth entry are both visible and marked. The fourth has no file on
    // disk, which does not matter here because the command passes on paths.
    strip.entries = {{stored(kUid1), true, true},
                     {stored(kUid2), false, true}, // removed from the strip
                     {stored(kUid3), true, false},
                     {folder.file("dcmimg/4.dcm"), true, true}};
    StudyStrip::setCurrent(&strip);

    // The mailer stand-in writes each of its arguments on a line of its own.
    const QString argsFile = folder.file("mailer-args.txt");
    QFile mailer(folder.file("mailer.exe"));
    ASSERT_TRUE(mailer.open(QIODevice::WriteOnly));
    // The script writes to a ".part" file and renames it when done, so once the arguments file
    // exists it is complete and the polling loop cannot read half of it.
    mailer.write(QString("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '%1.part'\n"
                         "mv '%1.part' '%1'\n").arg(argsFile).toUtf8());
    mailer.close();
    mailer.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    // The blank and the ";" would split the name if it went through a command line, so they show
    // that the folder reaches the mailer as one argument.
    const QString mailFolder = folder.file("Export/20260101120000 with; blank");
    QStringList shown;
    // Plays a successful Send: it notes the selection as the window would see it, makes the folder
    // and sets the two mail values.
    FileExport::setExportDialog([&](QWidget *) {
        shown = EmailExport().EmailSelection;
        QDir().mkpath(mailFolder);
        EmailExport().MailPending = true;
        EmailExport().MailFolder = mailFolder;
    });
    FileExport exporter(nullptr, nullptr);
    exporter.mnuFileExportEmail_Click();

    EXPECT_EQ(shown, (QStringList{strip.entries[0].path, strip.entries[3].path}));
    // The command takes the flag back once it has acted on it, so the next call does not start the
    // mailer for an old mail.
    EXPECT_FALSE(EmailExport().MailPending);
    QElapsedTimer t;
    t.start();
    // The mailer is a separate process, so its output is polled for up to 10 s while events keep
    // running.
    while (!QFile::exists(argsFile) && t.elapsed() < 10000)
        QTest::qWait(20);
    EXPECT_EQ(contents(argsFile), (mailFolder + "\n").toUtf8()) << "the folder is the one argument";
    EXPECT_TRUE(strip.entries[0].marked) << "the send marks stay";

    // The dialog closed without a mail: no mailer.
    QFile::remove(argsFile);
    FileExport::setExportDialog([&](QWidget *) {});
    exporter.mnuFileExportEmail_Click();
    // There is no event for a mailer that does not start, so the test gives it 300 ms to show up
    // before it checks.
    QTest::qWait(300);
    EXPECT_FALSE(QFile::exists(argsFile));

    // Nothing marked: no window at all.
    for (auto &e : strip.entries)
        e.marked = false;
    bool opened = false;
    FileExport::setExportDialog([&](QWidget *) { opened = true; });
    exporter.mnuFileExportEmail_Click();
    EXPECT_FALSE(opened);
    // The selection of the earlier call is emptied as well, although no window was opened.
    EXPECT_TRUE(EmailExport().EmailSelection.isEmpty());
    EXPECT_TRUE(boxes.texts.isEmpty());
}

TEST_F(ExportTest, MissingMailerIsReportedAndTheExportStays)
{
    const QString mailFolder = folder.file("Export/20260101120000");
    QDir().mkpath(mailFolder);
    // The fresh program folder contains no mailer.exe, so the start fails. The message names both
    // the program and the folder, so the user can still find the finished export.
    EXPECT_FALSE(FileExport::StartMailer(nullptr, mailFolder));
    ASSERT_EQ(boxes.texts.size(), 1);
    EXPECT_TRUE(boxes.texts.first().contains("mailer.exe"));
    EXPECT_TRUE(boxes.texts.first().contains(mailFolder));
    EXPECT_TRUE(QFileInfo(mailFolder).isDir());
}

TEST_F(ExportTest, DicomExportFileNames)
{
    // The ending is compared without regard to case and must match whole: ".DCM" stays, while
    // ".dcmx" and ".jpg" get ".dcm" added. Where the choice has no file name, as in "/data/", the
    // UID supplies it.
    struct Case { const char *chosen; const char *written; } cases[] = {
        {"/data/rex", "/data/rex.dcm"},
        {"/data/rex.DCM", "/data/rex.DCM"},
        {"/data/rex.dcm", "/data/rex.dcm"},
        {"/data/rex.jpg", "/data/rex.jpg.dcm"},
        {"/data/rex.dcmx", "/data/rex.dcmx.dcm"},
        {"/data/", "/data/1.2.3.dcm"},
        {"", "1.2.3.dcm"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(FileExport::DicomExportFileName(c.chosen, "1.2.3"), QString(c.written)) << c.chosen;
    EXPECT_EQ(FileExport::ExportBaseName(kUid1), kUid1);
    // Empty, with path parts, with an empty component, ending in a dot, or with a slash: each of
    // these is replaced by a newly made valid UID.
    for (const char *bad : {"", "../../etc/x", "1..2", "1.2.", "1.2/3"}) {
        const QString name = FileExport::ExportBaseName(bad);
        EXPECT_TRUE(LibUidGenerator::isValidUid(name)) << bad;
    }
}

TEST_F(ExportTest, DicomExportWritesTheViewersImageInItsOwnTransferSyntax)
{
    const QString source = folder.file("dcmimg/implicit.dcm");
    // 1.2.840.10008.1.2 is implicit VR little endian. The exported file is expected to have the
    // same syntax, so the export must not convert the image.
    makeImage(kUid1)->WriteFile(source, true, "1.2.840.10008.1.2");
    DicomViewer viewer;
    FileExport exporter(nullptr, &viewer);

    QStringList asked;
    QString answer;
    FileExport::setSaveDialog([&](QWidget *, const QString &start, const QString &proposed, const QString &filter) {
        asked << start << proposed << filter;
        return answer;
    });
    // An empty viewer: no dialog.
    exporter.mnuFileExportDicom_Click();
    // Nothing was asked, so the command gives up before the dialog when the viewer has no current
    // image.
    EXPECT_TRUE(asked.isEmpty());

    LibImagePtr image = viewer.ViewerImages().LoadFile(source);
    Viewer().CurrentImage = image;
    answer = folder.file("out/rex");
    QDir().mkpath(folder.file("out"));
    exporter.mnuFileExportDicom_Click();
    // One call adds three texts: the start folder, the proposed name made from the UID, and the
    // filter.
    EXPECT_EQ(asked, (QStringList{folder.path(), kUid1 + ".dcm", "Dicom Image (*.dcm)"}));
    LibImage back;
    back.ReadFile(folder.file("out/rex.dcm"));
    EXPECT_EQ(back.SopInstanceUid(), kUid1);
    EXPECT_EQ(back.TransferSyntaxUid(), "1.2.840.10008.1.2");
    // The file needs its meta header with the instance UID, not just the bare data set.
    EXPECT_TRUE(back.fileFormat()->getMetaInfo()->tagExists(DCM_MediaStorageSOPInstanceUID));
    // The user is told where the file went.
    ASSERT_EQ(boxes.texts.size(), 1);
    EXPECT_TRUE(boxes.texts.first().endsWith("\r\n" + QDir::toNativeSeparators(folder.file("out/rex.dcm"))))
        << qPrintable(boxes.texts.first());
    EXPECT_EQ(boxes.icons.first(), MessageBoxes::Icon::Information);
    // Cleared so that the count of 1 at the end covers the cancelled and the failed export
    // together; it also shows that the cancel brought up no message.
    boxes.texts.clear();
    boxes.icons.clear();

    // Cancel writes nothing.
    answer.clear();
    exporter.mnuFileExportDicom_Click();
    EXPECT_EQ(entriesOf(folder.file("out")), QStringList{"rex.dcm"});

    // A file that cannot be written is reported.
    answer = folder.file("no such folder/rex");
    // The target folder does not exist and is not created for the user, so the write fails; the
    // failure goes both to a message box and to the error log.
    exporter.mnuFileExportDicom_Click();
    ASSERT_EQ(boxes.texts.size(), 1);
    EXPECT_TRUE(boxes.texts.first().startsWith("Error #"));
    EXPECT_TRUE(errorLog().contains("MainForm mnuFileExportDicom_Click"));
}
