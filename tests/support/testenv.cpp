/*
 * Gives each test a private program folder and puts the program's process-wide state into a known
 * condition before and after it. TempProgramFolder points two environment variables at a temporary
 * directory and reloads the settings store; its destructor undoes both. FreshProgramState works on
 * whichever folder those variables name, so the folder object must exist first and outlive the
 * test's work. EndProgramState is its counterpart and must run before the folder goes, while the
 * database file is still there.
 */
#include "testenv.h"
#include "acquisition/currentstudy.h"
#include "acquisition/importservices.h"
#include "core/appstate.h"
#include "core/settings.h"
#include "core/subsystemservices.h"
#include "database/currentpatient.h"
#include "database/imagedatabase.h"
#include "platform/programfolder.h"
#include "viewer/viewertools.h"
#include "platform/settingsstore.h"
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QThread>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

static void copyTree(const QString &from, const QString &to)
{
    QDir().mkpath(to);
    QDirIterator it(from, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString src = it.next();
        const QString rel = QDir(from).relativeFilePath(src);
        const QFileInfo info(src);
        // QFile::copy makes no folders, so directories are created as they are met. The directory
        // test comes first, so folders below tests/ are still made, but stay empty.
        if (info.isDir())
            QDir().mkpath(to + "/" + rel);
        else if (info.fileName() != "paxscan" && info.fileName() != "edge.exe" && !rel.startsWith("tests/"))
            QFile::copy(src, to + "/" + rel);
    }
}

TempProgramFolder::TempProgramFolder(bool withShippedFiles)
{
    // qgetenv gives a null array for an unset variable, which lets the destructor tell "unset"
    // from "set to nothing".
    m_oldProgram = qgetenv("XRAY_PROGRAM_DIR");
    m_oldSettings = qgetenv("XRAY_SETTINGS_DIR");
    QDir().mkpath(m_dir.path() + "/program");
    QDir().mkpath(m_dir.path() + "/settings");
    if (withShippedFiles)
        copyTree(buildProgramDir(), path());
    qputenv("XRAY_PROGRAM_DIR", path().toUtf8());
    qputenv("XRAY_SETTINGS_DIR", settingsDir().toUtf8());
    // The store is a singleton that outlives folders, so it is reloaded only after both variables
    // point to the new place.
    SettingsStore::instance().reload();
}

// The body runs before m_dir is destroyed, so the store has left the temporary directory by the
// time that is deleted.
TempProgramFolder::~TempProgramFolder()
{
    if (m_oldProgram.isNull()) qunsetenv("XRAY_PROGRAM_DIR"); else qputenv("XRAY_PROGRAM_DIR", m_oldProgram);
    if (m_oldSettings.isNull()) qunsetenv("XRAY_SETTINGS_DIR"); else qputenv("XRAY_SETTINGS_DIR", m_oldSettings);
    SettingsStore::instance().reload();
}

MainWindowFolder::MainWindowFolder(bool withShippedFiles) : TempProgramFolder(withShippedFiles)
{
    MessageBoxes::setStandIn(&boxes);
    Settings() = ProgramSettings();
    Services() = SubsystemServices();
}

MainWindowFolder::~MainWindowFolder()
{
    MessageBoxes::setStandIn(nullptr);
    Services() = SubsystemServices();
}

QString TempProgramFolder::path() const { return m_dir.path() + "/program"; }
QString TempProgramFolder::file(const QString &relative) const { return path() + "/" + relative; }
QString TempProgramFolder::settingsDir() const { return m_dir.path() + "/settings"; }

QString sourceDir() { return QStringLiteral(XRAY_SOURCE_DIR); }
QString buildProgramDir() { return QStringLiteral(XRAY_BUILD_PROGRAM_DIR); }

bool CreateDatabaseFromTemplate(const TempProgramFolder &folder)
{
    // QFile::copy does not overwrite, so a second call for the same folder returns false without
    // reaching CreateLocalDatabase.
    return QFile::copy(buildProgramDir() + "/defaultlocal.mdb", folder.file("defaultlocal.mdb")) && CreateLocalDatabase();
}

bool FreshProgramState()
{
    AppState() = ApplicationState();
    CurrentStudy().reset();
    CurrentPatient().reset();
    Viewer().reset();
    if (!CreateLocalDatabase())
        return false;
    // Slots are emptied first so that nothing an earlier test put in survives registration.
    Services() = SubsystemServices();
    RegisterServices();
    return true;
}

void EndProgramState()
{
    ImageDatabase::instance().shutdown();
    PatientFields().clearValues();
    Services() = SubsystemServices();
    Imports() = ImportServices();
    Viewer().reset();
    MessageBoxes::setStandIn(nullptr);
}

void EnterPatient(const QString &lastName, const QString &patientId, const QString &firstName,
                  const QString &birthdate, const QString &sex)
{
    PatientRows &rows = PatientFields();
    rows.setText(PatientRows::LastName, lastName);
    rows.setText(PatientRows::PatientID, patientId);
    rows.setText(PatientRows::FirstName, firstName);
    rows.setText(PatientRows::Birthdate, birthdate);
    rows.setText(PatientRows::Sex, sex);
}

void WriteTestFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    // A failed ASSERT leaves only this function; the calling test runs on, marked as failed.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(f.write(bytes), bytes.size()) << path.toStdString();
}

bool WaitUntil(const std::function<bool()> &pred, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    // The condition is tested before the clock, so one that already holds succeeds even with a
    // timeout of 0.
    while (!pred()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

QByteArray ReadTestFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}
