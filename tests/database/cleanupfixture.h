/*
 * Builds a throwaway program folder with a small patient and image database for clean-up tests.
 * SetUp runs the base fixture first, since the folder and the fresh settings come from there, then
 * copies the language file and the icons and points the settings at the image store. Tests add
 * rows and files with addPatient and addImage, and read the outcome back through the sorted id
 * lists and stored. Image dates count back from today.
 */
#pragma once
#include "dbtestsupport.h"
#include "core/language.h"
#include "database/cleanupcommands.h"
#include "database/cleanupselection.h"
#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <functional>

// A program folder with a database, the language texts in English, the node icons and an image
// store; images are added with their DICOM and preview files.
class CleanUpFixture : public DatabaseFixture
{
protected:
    void SetUp() override
    {
        DatabaseFixture::SetUp();
        ASSERT_TRUE(QDir().mkpath(folder->file("GUI")));
        ASSERT_TRUE(QFile::copy(buildProgramDir() + "/GUI/guilang.dat", folder->file("GUI/guilang.dat")));
        ASSERT_TRUE(QDir().mkpath(folder->file("icons")));
        for (const char *icon : {"100.ico", "101.ico", "102.ico"})
            ASSERT_TRUE(QFile::copy(buildProgramDir() + "/icons/" + icon, folder->file(QString("icons/") + icon)));
        store = folder->file("dcmimg/");
        ASSERT_TRUE(QDir().mkpath(store));
        Settings().ImageStorageDir = store;
        Settings().Language = 1;
        // The language file and the Language setting have to be in place before the texts are
        // loaded.
        Messages().clear();
        LoadMessages();
        CleanUpState().reset();
        CleanUpCommands::FreeSpace() = nullptr;
        // Read once, so that the images of one test share the same reference day even when
        // midnight passes.
        today = QDate::currentDate();
    }
    void TearDown() override
    {
        // These are reached through global accessors and would otherwise carry over into the next
        // test.
        CleanUpCommands::FreeSpace() = nullptr;
        CleanUpState().reset();
        Messages().clear();
        DatabaseFixture::TearDown();
    }

    void addPatient(const QString &id, const QString &last, const QString &first, const QString &birth = "2015-04-01")
    {
        exec("INSERT INTO Patient (PATID, LastName, FirstName, Birthdate, Sex) VALUES (?, ?, ?, ?, 'M')",
             {id, last, first, birth});
    }
    // An image row of the patient (id, names) dated daysAgo before today, with both files
    // unless withFiles is false.
    void addImage(const QString &uid, const QString &id, const QString &last, const QString &first, int daysAgo,
                  const QString &time = "10:00:00", int archived = 0, bool withFiles = true)
    {
        // No Patient row is created here. The date is stored as ISO text: with today at
        // 2024-03-10, daysAgo 10 gives 2024-02-29.
        exec("INSERT INTO Images (InstanceUID, FKeyPatID1, PatientLastName, PatientFirstName, StudyDate, ImageTime, "
             "Archived) VALUES (?, ?, ?, ?, ?, ?, ?)",
             {uid, id, last, first, today.addDays(-daysAgo).toString(Qt::ISODate), time, archived});
        if (withFiles) {
            // The file name is the UID plus the extension, the same path stored() looks up. The
            // .dcm holds just four bytes, enough to exist but not to be decoded.
            writeFile(store + uid + ".dcm", "DICM");
            writeJpeg(store + uid + ".jpg");
        }
    }
    static void writeFile(const QString &path, const QByteArray &data)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
    }
    static void writeJpeg(const QString &path)
    {
        QImage image(100, 75, QImage::Format_RGB32);
        image.fill(Qt::gray);
        ASSERT_TRUE(image.save(path, "JPG"));
    }

    QStringList imageUids() { return column("SELECT InstanceUID FROM Images ORDER BY InstanceUID"); }
    QStringList patientIds() { return column("SELECT PATID FROM Patient ORDER BY PATID"); }
    bool stored(const QString &uid, const char *ext = ".dcm") const { return QFile::exists(store + uid + ext); }

    // Runs the event loop until pred holds or the time is up; the result of pred.
    static bool waitFor(const std::function<bool()> &pred, int ms = 5000)
    {
        QElapsedTimer t;
        t.start();
        // The condition is tested before the clock, so one that already holds returns without
        // handling an event.
        while (!pred() && t.elapsed() < ms)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return pred();
    }

    QString store;
    QDate today;
};
