/*
 * Runs the DICOM storage server held by the main window: creates or replaces it, starts and stops
 * its listener and follows changed options. Events from the server's threads are queued to the
 * window's thread, where a received file is announced to the scan watcher and failures are logged.
 * StartListening and StopListening only report success; their callers have to keep
 * AppState().ReceiverListening in step.
 */
#include "network/storereceiver.h"

#include "acquisition/scanwatcher.h"
#include "core/appstate.h"
#include "core/errorlog.h"
#include "core/mainwindow.h"
#include "core/settings.h"
#include "core/subsystemservices.h"
#include "acquisition/scanfiles.h"
#include "network/storestatusform.h"
#include "platform/libstoreserver.h"
#include "platform/programfolder.h"

namespace StoreReceiver {

namespace {

const char *kReceiveSource = "dcmServer ImageReceivedAsync";
const char *kOptionsSource = "Mainform mnuOptions_Click";

void setFailure(qint32 *number, QString *error, qint32 n, const QString &text)
{
    if (number)
        *number = n;
    if (error)
        *error = text;
}

} // namespace

void AssignServer(MainWindow &form, LibStoreServer *server)
{
    // Assigning the held server again must end here, since the delete below would destroy the very
    // object being assigned.
    if (form.dcmServer == server)
        return;
    delete form.dcmServer;
    form.dcmServer = server;
    if (!server)
        return;
    server->setParent(&form);
    // The server reports from its worker threads; the handlers run on the window's thread.
    QObject::connect(server, &LibStoreServer::ImageReceived, &form,
                     [&form](int first, const QString &path, const QString &uid) {
                         // Complete in scans: the watcher's next tick takes it.
                         ScanWatcher::of(form).FileComplete(path);
                         dcmServer_ImageReceivedAsync(first, path, uid);
                     }, Qt::QueuedConnection);
    QObject::connect(server, &LibStoreServer::ReceiveFailed, &form,
                     [](int number, const QString &description) { LogError(number, description, kReceiveSource); },
                     Qt::QueuedConnection);
}

void ReleaseServer(MainWindow &form)
{
    AssignServer(form, nullptr);
}

bool StartListening(MainWindow &form, qint32 port, qint32 *number, QString *error)
{
    if (!form.dcmServer)
        AssignServer(form, new LibStoreServer);
    LibStoreServer *server = form.dcmServer;
    server->setReceiveFolder(ScanFiles::receivedFolder());
    server->setLocalAET(Settings().LocalAET.trimmed());
    // Folder, AE title and size limit are handed over before every start, so changed settings
    // count from the next one. The cast to qint64 comes first because 2048 MB is already
    // 2147483648 bytes, one more than a 32-bit int holds.
    server->setMaxDataSetSize(qint64(Settings().MaxReceiveMB) * 1024 * 1024);
    server->setPrepareServer(true);
    if (server->StartListening(int(port)))
        return true;
    // The server stays in dcmServer after a failure, so its error can be read here and the next
    // attempt uses the same object.
    setFailure(number, error, server->ErrorNumber(), server->ErrorDescription());
    return false;
}

bool StopListening(MainWindow &form, qint32 port, qint32 *number, QString *error)
{
    if (!form.dcmServer) {
        setFailure(number, error, LibStoreServer::ErrNotListening, QStringLiteral("No storage server is held"));
        return false;
    }
    // Only the listener on this port ends; the server object stays held for a later start.
    if (form.dcmServer->StopListening(int(port)))
        return true;
    setFailure(number, error, form.dcmServer->ErrorNumber(), form.dcmServer->ErrorDescription());
    return false;
}

bool StartStorageServer(MainWindow &form, qint32 port, QString *error)
{
    // The start-up always begins with a new server object.
    ReleaseServer(form);
    return StartListening(form, port, nullptr, error);
}

void StopStorageServer(MainWindow &form, qint32 port)
{
    // The result is not needed, because the release below deletes the server in either case.
    StopListening(form, port, nullptr, nullptr);
    ReleaseServer(form); // closes whatever the server still held
    AppState().ReceiverListening = false;
}

void ApplyStorageServerOptions(MainWindow &form, qint32 oldPort)
{
    ApplicationState &app = AppState();
    const ProgramSettings &s = Settings();
    // A server already held gets the new AE title even when the port is unchanged and neither
    // branch below applies.
    if (form.dcmServer)
        form.dcmServer->setLocalAET(s.LocalAET.trimmed());
    qint32 number = 0;
    QString error;
    // Captures by reference, so it reports the number and text left by the call that has just
    // failed.
    auto report = [&] {
        LogError(number, error, kOptionsSource);
        form.SetStatusText(1, QStringLiteral("DICOM storage server: ") + error);
    };

    if (s.AutoListen == 1 && s.ReceivingPort >= 1 && !app.ReceiverListening) {
        if (StartListening(form, s.ReceivingPort, &number, &error))
            app.ReceiverListening = true;
        else
            report();
        // Without this return, a start just made on a changed port would run into the move below,
        // which would try to stop oldPort although the flag said that nothing was listening.
        return;
    }
    if (app.ReceiverListening && s.ReceivingPort != oldPort) {
        // For a change from 5000 to 5001, port 5000 is closed and the flag cleared before 5001 is
        // opened. If the stop fails, the flag stays true and no start is tried; if only the start
        // fails, the flag stays false.
        if (!StopListening(form, oldPort, &number, &error)) {
            report();
            return;
        }
        app.ReceiverListening = false;
        // A port below 1 means that no receiver is run.
        if (s.ReceivingPort < 1)
            return;
        if (StartListening(form, s.ReceivingPort, &number, &error))
            app.ReceiverListening = true;
        else
            report();
    }
}

void dcmServer_ImageReceivedAsync(int first, const QString &path, const QString &sopInstanceUid)
{
    Q_UNUSED(first);
    if (Settings().Debug == 1)
        LogDebug(QStringLiteral("dcmServer ImageReceivedAsync ") + sopInstanceUid, path);
}

// The slots capture nothing and take the main window as an argument, so they hold no reference
// that could outlive it.
void RegisterServices(SubsystemServices &services)
{
    services.StartStorageServer = [](MainWindow &form, qint32 port, QString *error) {
        return StartStorageServer(form, port, error);
    };
    services.StopStorageServer = [](MainWindow &form, qint32 port) { StopStorageServer(form, port); };
    services.ApplyStorageServerOptions = [](MainWindow &form, qint32 oldPort) {
        ApplyStorageServerOptions(form, oldPort);
    };
    services.ShowStoreStatusForm = [](MainWindow &form) { StoreStatusForm::showFor(form); };
}

} // namespace StoreReceiver
