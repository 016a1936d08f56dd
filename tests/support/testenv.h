#pragma once
#include "tests/support/testboxes.h"
#include <QString>
#include <QTemporaryDir>
#include <functional>
#include <memory>

// A fresh program folder with its own settings store, for tests that touch files or settings.
// It sets XRAY_PROGRAM_DIR, XRAY_SETTINGS_DIR and DriveRoot for the time it lives and restores them after.
class TempProgramFolder
{
public:
    // withShippedFiles: copy the files the build lays into the program folder (GUI, LUT, Forms, ...).
    explicit TempProgramFolder(bool withShippedFiles = true);
    ~TempProgramFolder();
    QString path() const;                       // the program folder, without a trailing "/"
    QString file(const QString &relative) const; // path() + "/" + relative
    QString settingsDir() const;

private:
    QTemporaryDir m_dir;
    QByteArray m_oldProgram, m_oldSettings;
};

// A TempProgramFolder for a test that opens the main window in it: message boxes recorded and
// answered Ok (boxes), default settings and empty subsystem slots, for the test to fill what it
// needs. The message boxes and the slots are put back when it goes.
class MainWindowFolder : public TempProgramFolder
{
public:
    explicit MainWindowFolder(bool withShippedFiles = true);
    ~MainWindowFolder();
    AnsweringBoxes boxes;
};

// The source folder and the program folder that the build lays out.
QString sourceDir();
QString buildProgramDir();

// For a TempProgramFolder made without the shipped files: the build's database template copied in
// and local.mdb made from it. False when either failed.
bool CreateDatabaseFromTemplate(const TempProgramFolder &folder);

// The program as a fresh start leaves it, for tests that run the main window end to end in a
// TempProgramFolder: application state, current study, current patient and viewer state reset,
// local.mdb made from the template, every subsystem step registered. False when the database
// could not be made.
bool FreshProgramState();
// What such a test puts back when it ends: the database closed, the patient rows empty, the
// service slots and import hooks empty, the viewer state reset and the real message boxes.
void EndProgramState();

// Fills the current patient's rows as the user types them in.
void EnterPatient(const QString &lastName, const QString &patientId, const QString &firstName,
                  const QString &birthdate, const QString &sex);

// Runs the event loop (queued signals arrive) until pred holds; false when timeoutMs passed first.
bool WaitUntil(const std::function<bool()> &pred, int timeoutMs);

// Writes bytes as the whole file at path (its folder made when missing); the test fails when
// the file cannot be written.
void WriteTestFile(const QString &path, const QByteArray &bytes);
// The whole file at path, or "<missing>" when it cannot be read.
QByteArray ReadTestFile(const QString &path);
