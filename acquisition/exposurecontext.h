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

// A converted frame waits in "RAW" under its TIFF's name ("RAW/" + TIFF's base name + ".raw"),
// with its side-car, until the TIFF's image is stored; the TIFF itself is never synced. At
// start-up a waiting frame whose TIFF is still in "scans" is converted again, one whose TIFF has
// gone (stored, or kept aside after a failed import) is let go.
QString keptFrameOf(const QString &tiff);
// Moves the frame (taken, synced) to keptFrameOf(tiff) with its side-car. False when the frame
// has no side-car or it could not be moved: the frame is then where it was.
bool keepFrameUntilStored(const QString &frame, const QString &tiff);
// Whether a frame waits for this TIFF.
bool frameKeptFor(const QString &tiff);
// The TIFF's image is stored (or the TIFF kept aside, synced): its frame goes (kept in "RAW"
// with Debug on).
void releaseKeptFrame(const QString &tiff);

// Before the library writes an exposure's frame at the hand-over path: records the current patient
// and study for it. Nothing is written while a frame not yet taken lies there (its side-car is its
// own); the watcher then records the patient when it takes the next frame.
void recordHandOver(const QString &handOver);

// The import of a frame: its patient rows and study become the current ones when they differ.
void apply(const Context &context);

// Start-up (from ImportJournal::FinishPendingImports): settles the frames waiting in "RAW" (see
// keptFrameOf), removes side-cars whose frame has gone and TIFFs whose frame is still in "scans"
// (the frame is converted again), and moves frames and pictures without a side-car into
// "scans/failed". Returns the names of the files kept aside (for one message to the user).
QStringList settleAtStartUp();

} // namespace ExposureContext
