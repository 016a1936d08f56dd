#include "acquisition/acquisitionservices.h"
#include "acquisition/currentstudy.h"
#include "acquisition/exposurecontext.h"
#include "database/currentpatient.h"
#include "acquisition/imagefileopener.h"
#include "app/mainform.h"
#include "core/settings.h"
#include "core/subsystemservices.h"
#include "database/messageboxes.h"
#include "platform/settingsstore.h"
#include "tests/support/testenv.h"
#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <gtest/gtest.h>

// File > Open in the main window: the chosen files go into "scans" under their own names (an
// existing one is replaced, a vanished one is logged and skipped), and the status bar counts
// every chosen file; a cancelled dialog changes nothing.
TEST(ImageFileOpener, MenuCopiesChosenFilesIntoScans)
{
    MainWindowFolder folder;
    RegisterAcquisitionServices(Services());
    QTemporaryDir outside;
    WriteTestFile(outside.filePath("a.jpg"), "first");
    WriteTestFile(outside.filePath("b.dcm"), "second");
    QDir().mkpath(folder.file("scans"));
    WriteTestFile(folder.file("scans/a.jpg"), "old");

    QStringList chosen;
    QString shownFolder;
    ImageFileOpener::setPicker([&](QWidget *, const QString &, const QString &dir) {
        shownFolder = dir;
        return chosen;
    });
    {
        MainForm form;
        form.Timer1->stop();
        form.SetStatusText(1, "before");
        form.mnuFileOpen->trigger(); // cancelled
        EXPECT_EQ(form.StatusText(1), "before");
        EXPECT_EQ(shownFolder, QDir::homePath()); // nothing opened yet: the home folder
        EXPECT_EQ(ReadTestFile(folder.file("scans/a.jpg")), "old");

        chosen = {outside.filePath("a.jpg"), outside.filePath("gone.tif"), outside.filePath("b.dcm")};
        PatientFields().setText(PatientRows::LastName, "Miller");
        PatientFields().setText(PatientRows::PatientID, "P77");
        form.mnuFileOpen->trigger();
        // A picture carries the patient on show at the opening; a DICOM file keeps its own.
        ExposureContext::Context context;
        ASSERT_TRUE(ExposureContext::read(folder.file("scans/a.jpg"), context));
        EXPECT_EQ(context.rows.value(PatientRows::PatientID - 1), "P77");
        EXPECT_EQ(context.rows.value(PatientRows::LastName - 1), "Miller");
        EXPECT_FALSE(ExposureContext::exists(folder.file("scans/b.dcm")));
        EXPECT_FALSE(ExposureContext::exists(folder.file("scans/gone.tif")));
        PatientFields().clearValues();
        CurrentStudy().reset();
        EXPECT_EQ(form.StatusText(1), "3 Image(s) loaded.");
        EXPECT_EQ(ReadTestFile(folder.file("scans/a.jpg")), "first");
        EXPECT_EQ(ReadTestFile(folder.file("scans/b.dcm")), "second");
        EXPECT_FALSE(QFileInfo::exists(folder.file("scans/gone.tif")));
        EXPECT_TRUE(QDir(folder.file("scans")).entryList(QDir::Hidden | QDir::Files).filter(".part").isEmpty());
        EXPECT_TRUE(ReadTestFile(folder.file("Logs/Error.log")).contains("MainForm DisplayImage"));
        EXPECT_EQ(shownFolder, QDir::homePath());

        // The next opening starts in the folder last used, also in a later run.
        chosen = {outside.filePath("b.dcm")};
        form.mnuFileOpen->trigger();
        EXPECT_EQ(form.StatusText(1), "1 Image(s) loaded.");
        EXPECT_EQ(shownFolder, QFileInfo(outside.path()).absoluteFilePath());
        EXPECT_EQ(GetSetting("PaxScan", "GUI", "OpenFolder"), QFileInfo(outside.path()).absoluteFilePath());
        // A folder that is gone: the home folder again.
        SaveSetting("PaxScan", "GUI", "OpenFolder", outside.filePath("gone"));
        chosen.clear();
        form.mnuFileOpen->trigger();
        EXPECT_EQ(shownFolder, QDir::homePath());
    }
    // The filter lists the picture kinds in both spellings.
    for (const char *pattern : {"*.tif", "*.tiff", "*.jpg", "*.jpeg", "*.bmp", "*.dcm", "*.raw"})
        EXPECT_TRUE(ImageFileOpener::FileFilter().section(";;", 0, 0).contains(pattern)) << pattern;
    ImageFileOpener::setPicker({});
}
