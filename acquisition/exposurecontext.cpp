/*
 * Ties each exposed frame to the patient and study that were current when it was taken, through a
 * small JSON side-car next to the frame. current() and write() record the context, carry() passes
 * it on as the frame moves or becomes a TIFF, and apply() makes it current again. A converted
 * frame waits in RAW until its TIFF's image is stored, and releaseKeptFrame then lets it go.
 * settleAtStartUp sorts out what an interrupted run left behind, which works only because
 * side-cars are written before frames are moved.
 */
#include "exposurecontext.h"
#include "core/errorlog.h"
#include "core/settings.h"
#include "currentstudy.h"
#include "database/currentpatient.h"
#include "imageimport.h"
#include "importjournal.h"
#include "platform/filemove.h"
#include "platform/programfolder.h"
#include "scanfiles.h"
#include "dicomhelpers.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <unistd.h>

namespace ExposureContext {

namespace {

const QString kSource = QStringLiteral("MainForm FinishPendingImports");
const QString kSuffix = QStringLiteral(".exposure");

bool isFrameOrPicture(const QString &name)
{
    const QString ext = ScanFiles::extensionOf(name);
    return ext == QLatin1String("RAW") || ext == QLatin1String("TIF") || ext == QLatin1String("TIFF")
           || ext == QLatin1String("BMP") || ext == QLatin1String("JPG");
}

} // namespace

QString sideCarOf(const QString &frame)
{
    const QFileInfo info(frame);
    // "scans/a.raw" gets "scans/.a.raw.exposure". The leading dot hides it from directory listings
    // that do not ask for hidden files, so side-cars are not taken for frames.
    return info.absolutePath() + QStringLiteral("/.") + info.fileName() + kSuffix;
}

bool exists(const QString &frame) { return QFileInfo::exists(sideCarOf(frame)); }

Context current()
{
    Context c;
    const PatientRows &rows = PatientFields();
    // Rows are numbered from 1 and the list from 0: row n is stored at index n - 1, and apply()
    // reads it back that way.
    for (int row = 1; row <= PatientRows::kRowCount; ++row)
        c.rows << rows.text(row);
    // Has to come before the study is copied, so that a study or series started here is the one
    // recorded.
    StartStudyAndSeriesWhenNeeded();
    const CurrentStudyData &s = CurrentStudy();
    c.studyUID = s.StudyUID;
    c.seriesUID = s.SeriesUID;
    c.studyDate = s.StudyDate;
    c.studyTime = s.StudyTime;
    c.imageCounter = s.ImageCounter;
    // Identifies this one exposure. carry() copies it unchanged, which lets settleAtStartUp match
    // a raw frame with the TIFF made from it.
    c.exposureUID = GetNewUID();
    return c;
}

bool write(const QString &frame, const Context &c, QString *error)
{
    QJsonObject o;
    o.insert(QStringLiteral("rows"), QJsonArray::fromStringList(c.rows));
    o.insert(QStringLiteral("study"), c.studyUID);
    o.insert(QStringLiteral("series"), c.seriesUID);
    o.insert(QStringLiteral("studyDate"), c.studyDate);
    o.insert(QStringLiteral("studyTime"), c.studyTime);
    o.insert(QStringLiteral("counter"), c.imageCounter);
    o.insert(QStringLiteral("exposure"), c.exposureUID);
    const QString path = sideCarOf(frame);
    // QSaveFile writes to a temporary file that replaces the side-car on commit, so a failed write
    // leaves an earlier side-car whole. The fsync before the commit puts the data on disk before
    // the name points to it.
    QSaveFile f(path);
    const bool written = f.open(QIODevice::WriteOnly) && f.write(QJsonDocument(o).toJson(QJsonDocument::Compact)) >= 0
                         && f.flush() && ::fsync(f.handle()) == 0;
    if (!written || !f.commit()) {
        if (error)
            *error = QStringLiteral("Cannot write ") + path + QStringLiteral(": ") + f.errorString();
        return false;
    }
    // The rename itself is an entry in the folder and survives a power cut only once the folder is
    // synced.
    FileMove::syncFolder(QFileInfo(path).absolutePath());
    return true;
}

bool read(const QString &frame, Context &c)
{
    QFile f(sideCarOf(frame));
    if (!f.open(QIODevice::ReadOnly))
        return false;
    // Text that is not valid JSON gives an empty object, so a damaged side-car counts as
    // unreadable, just like a missing one. In both cases the caller's context is left untouched.
    const QJsonObject o = QJsonDocument::fromJson(f.readAll()).object();
    if (o.isEmpty())
        return false;
    // Cleared first because the rows are appended; a reused context would otherwise keep its old
    // rows in front.
    c = Context();
    for (const QJsonValue &v : o.value(QStringLiteral("rows")).toArray())
        c.rows << v.toString();
    c.studyUID = o.value(QStringLiteral("study")).toString();
    c.seriesUID = o.value(QStringLiteral("series")).toString();
    c.studyDate = o.value(QStringLiteral("studyDate")).toString();
    c.studyTime = o.value(QStringLiteral("studyTime")).toString();
    c.imageCounter = o.value(QStringLiteral("counter")).toInt();
    c.exposureUID = o.value(QStringLiteral("exposure")).toString();
    return true;
}

bool carry(const QString &from, const QString &to)
{
    Context c;
    // A missing or unreadable side-car returns false without a log entry; only a failed write is
    // logged here.
    if (!read(from, c))
        return false;
    QString error;
    if (!write(to, c, &error)) {
        LogError(-1, error, QStringLiteral("Mainform Timer1_Timer"));
        return false;
    }
    return true;
}

void drop(const QString &frame) { QFile::remove(sideCarOf(frame)); }

namespace {

// Moves a frame and its side-car: the side-car is written at the target first, so a crash between
// leaves a side-car without its frame (removed at start-up), never a frame without its patient.
bool moveWithSideCar(const QString &frame, const QString &target, QString *error)
{
    if (!carry(frame, target))
        return false;
    if (!ScanFiles::move(frame, target, error)) {
        // Undoes the carry: the frame is still at its old place, with its own side-car.
        drop(target);
        return false;
    }
    drop(frame);
    return true;
}

} // namespace

QString keptFrameOf(const QString &tiff)
{
    // The base name runs to the last dot: "scans/a.b.tif" belongs to "RAW/a.b.raw".
    return ProgramFolder::file(QStringLiteral("RAW/")) + QFileInfo(tiff).completeBaseName() + QStringLiteral(".raw");
}

bool keepFrameUntilStored(const QString &frame, const QString &tiff)
{
    // Without a side-car the frame could not be given to its patient after a restart, so it is not
    // kept.
    if (!exists(frame))
        return false;
    const QString kept = keptFrameOf(tiff);
    const QString raw = QFileInfo(kept).absolutePath();
    QDir().mkpath(raw);
    QString error;
    if (!moveWithSideCar(frame, kept, &error)) {
        // An empty error means that carry() failed, which has logged its own write error.
        if (!error.isEmpty())
            LogError(-1, QStringLiteral("Cannot move the converted frame ") + frame + QStringLiteral(": ") + error,
                     QStringLiteral("Mainform Timer1_Timer"));
        return false;
    }
    // The target folder is synced before the source folder, so the frame's new entry is on disk
    // before its removal from the old place.
    FileMove::syncFolder(raw);
    FileMove::syncFolder(QFileInfo(frame).absolutePath());
    return true;
}

bool frameKeptFor(const QString &tiff)
{
    // Only a TIFF can have a kept frame: "a.bmp" must not release the "RAW/a.raw" that belongs to
    // "a.tif".
    const QString ext = ScanFiles::extensionOf(tiff);
    if (ext != QLatin1String("TIF") && ext != QLatin1String("TIFF"))
        return false;
    const QString kept = keptFrameOf(tiff);
    return exists(kept) && QFileInfo::exists(kept);
}

void releaseKeptFrame(const QString &tiff)
{
    if (!frameKeptFor(tiff))
        return;
    const QString kept = keptFrameOf(tiff);
    // The frame leaves before its side-car: a crash between leaves a side-car without its frame
    // (removed at start-up), never a frame that looks kept for Debug.
    if (Settings().Debug != 1)
        ScanFiles::removeLater(kept);
    drop(kept);
}

void recordHandOver(const QString &handOver)
{
    if (QFileInfo::exists(handOver))
        return; // the frame lying there keeps its own
    QString error;
    // A failure is only logged and the exposure goes on. If the frame is still waiting at the next
    // start without a side-car, it is moved to scans/failed.
    if (!write(handOver, current(), &error))
        LogError(-1, error, QStringLiteral("AcquireImageForm"));
}

void apply(const Context &c)
{
    PatientRows &rows = PatientFields();
    bool same = true;
    // value() gives an empty text beyond the end of the list, so a context with fewer rows
    // compares and applies as if the rest were blank.
    for (int row = 1; row <= PatientRows::kRowCount; ++row)
        same = same && rows.text(row) == c.rows.value(row - 1);
    if (!same) {
        // The exposure's own patient, as showing one of its images would make it current.
        for (int row = 1; row <= PatientRows::kRowCount; ++row)
            rows.setText(row, c.rows.value(row - 1));
        CurrentPatient().TakePatient(c.rows.value(PatientRows::PatientID - 1), c.rows.value(PatientRows::LastName - 1),
                                     c.rows.value(PatientRows::FirstName - 1));
    }
    CurrentStudyData &s = CurrentStudy();
    // The same study is left alone because its counter may have moved on: with 3 recorded and 5
    // reached, going back to 3 could repeat image numbers. An empty study UID changes nothing
    // either.
    if (!c.studyUID.isEmpty() && c.studyUID != s.StudyUID) {
        s.StudyUID = c.studyUID;
        s.StudyDate = c.studyDate;
        s.StudyTime = c.studyTime;
        s.SeriesUID = c.seriesUID;
        // Series and study are set as a pair, so the restored series is marked as belonging to the
        // restored study.
        s.SeriesStudyUID = c.studyUID;
        s.ImageCounter = c.imageCounter;
    }
}

// Works in a fixed order: the hand-over frame, the frames in RAW, then scans, where frames brought
// back from RAW are checked as well. Returns the original names of the files moved to
// scans/failed.
QStringList settleAtStartUp()
{
    QStringList keptAside;
    const QString scans = ProgramFolder::file(QStringLiteral("scans"));
    const QString failed = ProgramFolder::file(QStringLiteral("scans/failed"));
    auto keepAside = [&](const QString &path) {
        QDir().mkpath(failed);
        const QString name = QFileInfo(path).fileName();
        QString error;
        // A unique target keeps an earlier file of the same name in scans/failed from being
        // overwritten. When the move fails, the file is not added to the returned list.
        if (!ScanFiles::move(path, ScanFiles::uniqueTarget(failed, name), &error)) {
            LogError(-1, QStringLiteral("Cannot move ") + path + QStringLiteral(" aside: ") + error, kSource);
            return;
        }
        LogError(-1, QStringLiteral("No patient is known for the frame ") + name
                         + QStringLiteral(" left from the previous run: kept in scans/failed"),
                 kSource);
        keptAside << name;
    };

    // The hand-over frame: its side-car goes with it when the watcher takes it.
    const QString handOver = ProgramFolder::mapWindowsPath(QStringLiteral("C:\\newimage.raw"));
    if (QFileInfo::exists(handOver)) {
        if (!exists(handOver))
            keepAside(handOver);
    } else {
        // A side-car left without its frame could give its patient to the next frame that arrives
        // under this name.
        drop(handOver);
    }

    // Frames that waited in RAW for their TIFF's image.
    const QString rawFolder = ProgramFolder::file(QStringLiteral("RAW"));
    ScanFiles::clearRemovals(rawFolder);
    const QDir rawDir(rawFolder);
    for (const QString &name : rawDir.entryList({QStringLiteral(".*.raw") + kSuffix}, QDir::Files | QDir::Hidden)) {
        // Takes off the leading dot and the suffix: ".a.raw.exposure" has 15 characters, and 15 -
        // 1 - 9 leaves the 5 of "a.raw".
        const QString kept = rawDir.filePath(name.mid(1, name.size() - 1 - kSuffix.size()));
        if (!QFileInfo::exists(kept)) {
            QFile::remove(rawDir.filePath(name));
            continue;
        }
        const QString tiff = scans + QLatin1Char('/') + QFileInfo(kept).completeBaseName() + QStringLiteral(".tif");
        if (ImportJournal::pending(tiff))
            continue; // its import is settled when the database answers; the frame waits on
        // With neither a TIFF nor an open import, nothing waits for this frame any more.
        if (!QFileInfo::exists(tiff)) {
            releaseKeptFrame(tiff);
            continue;
        }
        // The TIFF was never synced and may be cut short: the frame is converted again.
        if (!moveWithSideCar(kept, ScanFiles::uniqueTarget(scans, QFileInfo(kept).fileName()), nullptr))
            continue;
        // The TIFF goes only after the frame is back in scans; if that move fails, both files stay
        // for a later start.
        QFile::remove(tiff);
        drop(tiff);
        LogDebug(QStringLiteral("Frame ") + QFileInfo(kept).fileName() + QStringLiteral(" is converted again after the restart"));
    }
    FileMove::syncFolder(rawFolder);

    const QDir dir(scans);
    // A raw frame still in scans beside its TIFF: the TIFF (never synced) goes and the frame is
    // converted again; a TIFF whose import is still open stays, and the frame then goes.
    QHash<QString, QString> tiffOfExposure;
    // A complete first pass, because the listing may name a frame before or after its TIFF. A TIFF
    // without an exposure UID cannot be matched and is left out.
    for (const QString &name : dir.entryList(QDir::Files)) {
        const QString ext = ScanFiles::extensionOf(name);
        Context c;
        if ((ext == QLatin1String("TIF") || ext == QLatin1String("TIFF")) && read(dir.filePath(name), c)
            && !c.exposureUID.isEmpty())
            tiffOfExposure.insert(c.exposureUID, name);
    }
    for (const QString &name : dir.entryList(QDir::Files)) {
        const QString path = dir.filePath(name);
        // The listing was taken before the loop, so it can still name a TIFF that was removed when
        // its frame was handled. Without the existence test that TIFF would be reported as a file
        // without a patient.
        if (name.startsWith(QLatin1Char('.')) || !isFrameOrPicture(name) || ImportJournal::pending(path)
            || !QFileInfo::exists(path))
            continue;
        Context c;
        if (!read(path, c)) {
            keepAside(path);
            // An unreadable side-car may still lie here, and it is of no use without the frame.
            drop(path);
            continue;
        }
        if (ScanFiles::extensionOf(name) == QLatin1String("RAW") && tiffOfExposure.contains(c.exposureUID)) {
            const QString tiff = dir.filePath(tiffOfExposure.value(c.exposureUID));
            // With no import open, the frame is the better source: the TIFF goes, and the frame
            // stays in scans with its side-car to be converted again.
            if (!ImportJournal::pending(tiff)) {
                QFile::remove(tiff);
                drop(tiff);
                continue;
            }
            const QString kept = keptFrameOf(tiff);
            QDir().mkpath(rawFolder);
            // The open import needs only the TIFF. With Debug at 1 the frame moves to RAW;
            // otherwise, or when that move fails, it is deleted.
            if (Settings().Debug != 1 || !ScanFiles::move(path, kept))
                QFile::remove(path);
            drop(path);
        }
    }
    // Side-cars whose frame has gone.
    for (const QString &name : dir.entryList({QStringLiteral(".*") + kSuffix}, QDir::Files | QDir::Hidden)) {
        const QString frame = name.mid(1, name.size() - 1 - kSuffix.size());
        // Done last, so it also catches side-cars orphaned by the steps above.
        if (!QFileInfo::exists(dir.filePath(frame)))
            QFile::remove(dir.filePath(name));
    }
    // One sync at the end makes the removals and moves in scans lasting.
    FileMove::syncFolder(scans);
    return keptAside;
}

} // namespace ExposureContext
