/*
 * Runs the main window's load in a temporary program folder and checks what it leaves on disk. The
 * fixture resets the global settings, state and service slots before each test, counts TIFF
 * registrations through a slot of its own and answers message boxes in place of a user. Loading
 * twice within one test shows which steps happen once and which are tried again.
 */
#include "core/appstate.h"
#include "core/mainform.h"
#include "database/messageboxes.h"
#include "core/settings.h"
#include "core/subsystemservices.h"
#include "platform/settingsstore.h"
#include "tests/support/testenv.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace {

// Runs the main window's load in a program folder with the subsystem slots a test gives.
struct StartupFixture : ::testing::Test
{
    TempProgramFolder folder;
    // Answers at once and keeps the text, so the load cannot block on a box and the test can count
    // them.
    struct Boxes : MessageBoxes
    {
        QStringList texts;
        Answer show(QWidget *, const QString &text, Icon, Buttons, const QString &) override
        {
            texts << text;
            return Answer::Ok;
        }
    } boxes;
    int tiffRegistrations = 0;

    void SetUp() override
    {
        // These globals outlive a single test, so values left by an earlier one would change the
        // load.
        Settings() = ProgramSettings();
        AppState() = ApplicationState();
        Services() = SubsystemServices();
        // Must follow the reset above, which would otherwise empty this slot again.
        Services().RegTifLibrary = [this](MainForm &) { ++tiffRegistrations; return true; };
        MessageBoxes::setStandIn(&boxes);
    }
    void TearDown() override
    {
        MessageBoxes::setStandIn(nullptr);
        Services() = SubsystemServices();
    }
    void runLoad()
    {
        // A new window for each call makes the second load resemble a new program start.
        MainForm form;
        form.Form_Load();
        EXPECT_FALSE(form.MainFormLoading);
    }
};

} // namespace

TEST_F(StartupFixture, FirstStartCreatesFilesAndFoldersSecondStartNothing)
{
    // Removed so that the load has to create it.
    QFile::remove(folder.file("local.mdb"));
    ASSERT_TRUE(QFileInfo::exists(folder.file("defaultlocal.mdb")));
    ASSERT_TRUE(QFileInfo::exists(folder.file("tiff.reg")));
    runLoad();

    QFile patId(folder.file("PatID.txt"));
    ASSERT_TRUE(patId.open(QIODevice::ReadOnly));
    EXPECT_EQ(patId.readAll(), QByteArray(" 110 \r\n"));
    for (const char *dir : {"Export", "dcmimg", "scans", "RAW", "RAW/failed"})
        EXPECT_TRUE(QFileInfo(folder.file(dir)).isDir()) << dir;
    EXPECT_TRUE(QFileInfo::exists(folder.file("local.mdb")));
    EXPECT_TRUE(QFileInfo::exists(folder.file("tiff.done")));
    EXPECT_EQ(tiffRegistrations, 1);
    // No panel configured: the start without a panel shows message 0 once.
    EXPECT_EQ(boxes.texts.size(), 1);

    // Second start: nothing is made again; what the user changed stays.
    QFile::remove(folder.file("PatID.txt"));
    {
        QFile f(folder.file("PatID.txt"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Differs from the 110 of the first start, so a file written anew would show.
        f.write(" 120 \r\n");
    }
    QFile marker(folder.file("dcmimg/keep.txt"));
    ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
    marker.close();
    // A repeated copy of the database would change this time.
    const QDateTime mdbTime = QFileInfo(folder.file("local.mdb")).lastModified();
    runLoad();
    EXPECT_EQ(tiffRegistrations, 1);
    QFile again(folder.file("PatID.txt"));
    ASSERT_TRUE(again.open(QIODevice::ReadOnly));
    EXPECT_EQ(again.readAll(), QByteArray(" 120 \r\n"));
    EXPECT_TRUE(QFileInfo::exists(folder.file("dcmimg/keep.txt")));
    EXPECT_EQ(QFileInfo(folder.file("local.mdb")).lastModified(), mdbTime);
}

TEST_F(StartupFixture, FailedTiffRegistrationLeavesMarkerAbsent)
{
    Services().RegTifLibrary = [this](MainForm &) { ++tiffRegistrations; return false; };
    runLoad();
    EXPECT_FALSE(QFileInfo::exists(folder.file("tiff.done")));
    runLoad();
    // Without the marker the second load tries again, which makes two calls.
    EXPECT_EQ(tiffRegistrations, 2);
}
