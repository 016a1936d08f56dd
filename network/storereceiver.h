#pragma once
#include <QString>
#include <QtGlobal>

class LibStoreServer;
class MainWindow;
struct SubsystemServices;

// The main window's storage server `dcmServer` (MainWindow::dcmServer) and the one flag
// AppState().ReceiverListening that every starter and stopper sets and tests.
//
// Received images are written by the server itself, on its worker threads, into "scans/received"
// of the program folder (temporary name, then <SOP Instance UID>.dcm); the peer gets Success only once
// the file is in place. The scan-directory watcher takes the files from there. The handler of the
// image-received event runs on the user-interface thread and has nothing left to write.
namespace StoreReceiver {

// Puts server into MainWindow::dcmServer (the form owns it from then on; a server held before is
// deleted) and moves the image-received handling to it.
void AssignServer(MainWindow &form, LibStoreServer *server);
// Deletes the server held (its listeners are closed), leaving dcmServer empty.
void ReleaseServer(MainWindow &form);

// Creates dcmServer when none is held, sets its switch-on flag and lets it listen on port.
// True only when it really listens; otherwise false with the number and reason in *number and
// *error (either may be null). Does not touch ReceiverListening.
bool StartListening(MainWindow &form, qint32 port, qint32 *number, QString *error);
// Stops dcmServer listening on port; false with the reason when it did not listen there.
bool StopListening(MainWindow &form, qint32 port, qint32 *number, QString *error);

// The start-up's step (AutoListen and the port are tested by the caller).
bool StartStorageServer(MainWindow &form, qint32 port, QString *error);
// Exit: stops listening on port and releases the server; ReceiverListening becomes false.
void StopStorageServer(MainWindow &form, qint32 port);
// After the options dialog (oldPort: ReceivingPort before the dialog was shown): starts the
// server when AutoListen is 1 and it does not listen; moves a listening server to a changed port
// whatever AutoListen says. A failure is logged with the source "Mainform mnuOptions_Click" and
// shown in the status bar; ReceiverListening then tells whether the server listens.
void ApplyStorageServerOptions(MainWindow &form, qint32 oldPort);

// The image-received event: the image already lies complete in scans as path.
void dcmServer_ImageReceivedAsync(int first, const QString &path, const QString &sopInstanceUid);

// Fills the network slots of the application core.
void RegisterServices(SubsystemServices &services);

} // namespace StoreReceiver
