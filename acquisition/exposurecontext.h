#pragma once
#include <QString>
#include <QStringList>
#include <QtGlobal>

// The patient and study an exposure was taken for, carried with its frame from the hand-over
// file through "scans" (raw frame, then TIFF) to the import. It is a small side-car file beside
// the frame, "." + frame name + ".exposure" (the watcher passes over names beginning with "."),
// written and synced before the frame it describes appears or moves. A frame imported after a
// patient change or a crash is stored under the patient and study of its own exposure; a frame
// whose side-car is missing at start-up is kept in "scans/failed".
namespace ExposureContext {

struct Context
{
    QStringList rows;           // patient rows 1 to 8
    QString studyUID, seriesUID, studyDate, studyTime;
    qint32 imageCounter = 0;
    QString exposureUID;        // one per exposure: the raw frame and its TIFF share it
};

// "." + name + ".exposure" beside the frame.
QString sideCarOf(const QString &frame);
bool exists(const QString &frame);

// The current patient rows and study (the study is begun here when none is current, as the
// import would begin it, so that every frame of the session joins it). A new exposure UID.
Context current();
bool write(const QString &frame, const Context &context, QString *error = nullptr);
bool read(const QString &frame, Context &context);
// The side-car of `from` becomes the side-car of `to` (written and synced; `from`'s stays).
bool carry(const QString &from, const QString &to);
void drop(const QString &frame);

// Before the library writes an exposure's frame at the hand-over path: records the current patient
// and study for it. Nothing is written while a frame not yet taken lies there (its side-car is its
// own); the watcher then records the patient when it takes the next frame.
void recordHandOver(const QString &handOver);

// The import of a frame: its patient rows and study become the current ones when they differ.
void apply(const Context &context);

// Start-up (from ImportJournal::FinishPendingImports): removes side-cars whose frame has gone,
// raw frames whose TIFF exists already, and moves frames and pictures without a side-car into
// "scans/failed". Returns the names of the files kept aside (for one message to the user).
QStringList settleAtStartUp();

} // namespace ExposureContext
