#include "acquisition/scanwatcher.h"
#include "app/mainform.h"
#include "core/panelstate.h"
#include "core/settings.h"
#include "core/subsystemservices.h"
#include "database/cleanrequestform.h"
#include "database/cleanupcommands.h"
#include "database/imagedatabase.h"
#include "database/messageboxes.h"
#include "platform/panelsimulator.h"
#include "tests/support/testenv.h"
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <gtest/gtest.h>

// Low free disk space while exposures arrive: the clean-up offer opens after the tick that asked
// for it, and the watcher goes on taking hand-over frames while the offer waits for the user; a
// frame is handed over only when the one before it has been taken.
TEST(LowDiskSpace, TheCleanUpOfferNeverStopsTheWatcher)
{
    MainWindowFolder folder;
    Settings().ImageStorageDir = folder.file("dcmimg") + "/";
    Settings().RequestAutoDelete = 1; // the offer waits for the user's answer
    PanelState() = PanelStateData();
    ASSERT_TRUE(FreshProgramState());
    CleanUpCommands::FreeSpace() = [](const QString &) { return qint64(1000); };
    {
        MainForm form;
        form.ProgramDrive = folder.path();
        form.Timer1->setInterval(10);
        ScanWatcher &watcher = ScanWatcher::of(form);
        int converted = 0, convertedWhileOffered = 0, dicomFiles = 0;
        bool offerOpenedInTick = false, offered = false;
        watcher.hooks().raw2tiff = [&](const QString &, const QString &tiff) {
            ++converted;
            if (CleanRequestForm::anyOpen())
                ++convertedWhileOffered;
            QFile f(tiff);
            f.open(QIODevice::WriteOnly);
            f.write("tiff");
            return 1;
        };
        watcher.hooks().importImage = [](const QString &) { return QString("1.2.3"); };
        watcher.hooks().importDicom = [&](const QString &path, const QString &) {
            ++dicomFiles;
            QFile::remove(path);
            return true;
        };

        // The panel: a new frame only when the previous one has been taken.
        const QString handOver = PanelSimulator::handOverPath();
        int framesWritten = 0, overwrites = 0;
        QTimer panel;
        panel.setInterval(5);
        QObject::connect(&panel, &QTimer::timeout, [&] {
            if (QFileInfo::exists(handOver)) {
                return;
            }
            QFile f(handOver);
            if (f.open(QIODevice::WriteOnly | QIODevice::NewOnly))
                f.write(QByteArray(64, char('a' + framesWritten % 26)));
            else
                ++overwrites;
            ++framesWritten;
        });
        // The user answers the offer once the watcher has taken three frames meanwhile.
        // (or after 5 s, when the watcher stood still meanwhile).
        QTimer user;
        user.setInterval(5);
        QElapsedTimer offerShown;
        QObject::connect(&user, &QTimer::timeout, [&] {
            if (QWidget *modal = QApplication::activeModalWidget(); modal && CleanRequestForm::anyOpen()) {
                if (!offered) {
                    offerOpenedInTick = watcher.inTick();
                    offerShown.start();
                }
                offered = true;
                if (convertedWhileOffered >= 3 || offerShown.elapsed() > 5000)
                    modal->close();
            }
        });
        QDir().mkpath(folder.file("scans"));
        {
            QFile f(folder.file("scans/in.dcm"));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("dicom");
        }
        panel.start();
        user.start();
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 10000 && !(offered && !CleanRequestForm::anyOpen())) {
            QEventLoop loop;
            QTimer::singleShot(20, &loop, &QEventLoop::quit);
            loop.exec();
        }
        panel.stop();
        user.stop();
        form.Timer1->stop();
        EXPECT_EQ(dicomFiles, 1);
        EXPECT_TRUE(offered);
        EXPECT_FALSE(offerOpenedInTick);
        EXPECT_GE(convertedWhileOffered, 3) << "the watcher kept taking frames while the offer was open";
        EXPECT_EQ(overwrites, 0);
        EXPECT_GE(converted + 2, framesWritten) << "every frame was taken (one may be in the hand-over, one in scans)";
        QFile::remove(handOver);
    }
    CleanUpCommands::FreeSpace() = nullptr;
    ImageDatabase::instance().shutdown();
}
