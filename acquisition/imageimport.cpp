#include "imageimport.h"
#include "core/appstate.h"
#include "core/errorlog.h"
#include "core/language.h"
#include "core/settings.h"
#include "currentstudy.h"
#include "database/currentpatient.h"
#include "database/previewfile.h"
#include "dicomhelpers.h"
#include "exposurecontext.h"
#include "importjournal.h"
#include "importservices.h"
#include "database/imagedatabase.h"
#include "platform/filemove.h"
#include "platform/liberror.h"
#include "platform/libimage.h"
#include "platform/programfolder.h"
#include "scanfiles.h"
#include <QApplication>
#include <QDir>
#include <QFileInfo>

namespace {

// The hourglass over the program while an import runs.
struct WaitCursor
{
    WaitCursor()
    {
        if (qobject_cast<QApplication *>(QCoreApplication::instance()))
            QApplication::setOverrideCursor(Qt::WaitCursor);
    }
    ~WaitCursor()
    {
        if (qobject_cast<QApplication *>(QCoreApplication::instance()))
            QApplication::restoreOverrideCursor();
    }
};

bool debugOn() { return Settings().Debug == 1; }

void movePendingWorkingCopy()
{
    ApplicationState &app = AppState();
    if (!app.PendingMoveSource.isEmpty() && !app.PendingMoveTarget.isEmpty() && Imports().MoveFile)
        Imports().MoveFile(app.PendingMoveSource, app.PendingMoveTarget);
}

void saveImageOnShow()
{
    if (Imports().SaveCurrentImage)
        AppState().PendingMoveSource = Imports().SaveCurrentImage(ProgramFolder::file("Export"));
}

// A SOP Instance UID for a new file in the store: the image's own when it is valid and free,
// else a new one (set on the image).
QString storeUid(LibImage &image, const QString &folder)
{
    QString uid = image.SopInstanceUid();
    while (!ScanFiles::isValidUid(uid) || QFileInfo::exists(folder + uid + ".dcm")) {
        uid = GetNewUID();
        image.setSopInstanceUid(uid);
    }
    return uid;
}

bool g_retryLater = false;

// The commit point of an import: the stored file (written, journalled) gets its row from its own
// header. Without the row the stored file goes again and the journal entry is closed; the import
// can then be tried again later when the database was held by another connection.
bool registerStored(const LibImage &image, const QString &uid, const QString &stored, const QString &sourcePath)
{
    FileMove::syncFile(stored);
    FileMove::syncFolder(QFileInfo(stored).absolutePath());
    ImportJournal::crashPoint("stored");
    if (!AddImageRecord(PatientRecordOf(image), uid).isEmpty()) {
        ImportJournal::crashPoint("registered");
        return true;
    }
    g_retryLater = IsDatabaseBusy(ImageDatabase::instance().lastErrorNumber());
    ImportJournal::removeStoredFile(stored);
    ImportJournal::end(sourcePath);
    return false;
}

} // namespace

bool ImportCanBeRetried() { return g_retryLater; }

QString ImageStoreFolder()
{
    QString folder = Settings().ImageStorageDir;
    if (folder.trimmed().isEmpty())
        folder = ProgramFolder::file("dcmimg");
    return ProgramFolder::withTrailingSlash(folder);
}

void StartStudyAndSeriesWhenNeeded()
{
    CurrentStudyData &study = CurrentStudy();
    // Study and series: one clock reading for the date and time of each.
    if (study.StudyUID.isEmpty()) {
        const DicomDateTime now = GetDicomDateTime();
        study.StudyUID = GetNewUID();
        study.StudyDate = now.date;
        study.StudyTime = now.time;
        study.SeriesUID = GetNewUID();
        study.SeriesStudyUID = study.StudyUID;
        study.ImageCounter = 0;
    } else if (study.SeriesUID.isEmpty() || study.SeriesStudyUID != study.StudyUID) {
        // A study taken over from the image on display: a series of its own in that study, which
        // keeps its date and time.
        study.SeriesUID = GetNewUID();
        study.SeriesStudyUID = study.StudyUID;
        if (study.StudyDate.isEmpty() || study.StudyTime.isEmpty()) {
            const DicomDateTime now = GetDicomDateTime();
            study.StudyDate = now.date;
            study.StudyTime = now.time;
        }
    }
}

QString ImportImage(const QString &path)
{
    static const QString source = QStringLiteral("Main ImportImage");
    CurrentStudyData &study = CurrentStudy();
    ImportServices &services = Imports();
    g_retryLater = false;
    QString earlier;
    switch (ImportJournal::settleLeftOver(path, &earlier)) {
    case ImportJournal::LeftOver::Stored:
        return earlier;
    case ImportJournal::LeftOver::Unknown:
        g_retryLater = true;
        return QString();
    case ImportJournal::LeftOver::None:
        break;
    }

    // A frame or picture carries the patient and study it was taken for.
    ExposureContext::Context context;
    if (ExposureContext::read(path, context))
        ExposureContext::apply(context);
    if (PatientFields().text(PatientRows::PatientID).trimmed().isEmpty()) {
        LogError(-1, "No patient for " + path + ": the picture is not imported", source);
        return QString();
    }
    StartStudyAndSeriesWhenNeeded();

    WaitCursor wait;
    ++study.ImageCounter; // used up even when the creation fails
    QString result;
    try {
        if (debugOn())
            LogDebug("Creating new DICOM image.");
        if (!services.CreateDicomImage) {
            LogError(-1, "Image creation is not available", source);
            return QString();
        }
        const DicomDateTime series = GetDicomDateTime();
        LibImagePtr image = services.CreateDicomImage(path, qint16(study.ImageCounter), 1, study.StudyUID,
                                                      study.SeriesUID, series.date, series.time);
        if (debugOn())
            LogDebug("OK");
        if (!image)
            return QString();

        const QString folder = ImageStoreFolder();
        QDir().mkpath(folder);
        const QString uid = storeUid(*image, folder);
        const QString stored = folder + uid + ".dcm";
        QString error;
        if (!ImportJournal::begin(path, uid, stored, &error)) {
            LogError(-1, error, source);
            return QString();
        }
        ImportJournal::crashPoint("journal");
        if (debugOn())
            LogDebug("Writing file to image directory");
        try {
            image->WriteFile(stored, true, "1.2.840.10008.1.2.1");
        } catch (...) {
            ImportJournal::removeStoredFile(stored);
            ImportJournal::end(path);
            throw;
        }
        if (debugOn())
            LogDebug("OK");
        // The preview is made while the disk takes the stored file (its write-back started now);
        // registering waits for the file to be on the disk.
        FileMove::startWriteBack(stored);
        if (services.WritePreview) {
            try {
                services.WritePreview(stored, image);
            } catch (...) {
                // No preview yet: the strip writes it when it adds the image.
            }
        }
        // Stored only with its row; the strip and the viewer see it after that.
        if (!registerStored(*image, uid, stored, path))
            return QString();
        result = uid;

        saveImageOnShow();
        if (services.CreateThumbnailImage)
            services.CreateThumbnailImage(stored, image);
        movePendingWorkingCopy();

        const int level = services.PresetAutoFilter ? services.PresetAutoFilter() : 0;
        if (level > 0 && services.cmdImgEnhancement_Click)
            services.cmdImgEnhancement_Click(level - 1);
    } catch (const LibError &e) {
        LogError(e.number(), e.description(), source);
    } catch (const std::exception &e) {
        LogError(-1, QString::fromLocal8Bit(e.what()), source);
    }
    return result;
}

namespace {

// A title text of the language database; fallback when it has none.
QString ImportTitleText(const QString &key, const QString &fallback)
{
    const bool wasOpen = LanguageDatabase().isOpen();
    try {
        OpenLanguageDatabase();
    } catch (const LanguageError &) {
        return fallback;
    }
    const QString text = GetTitleText(key);
    if (!wasOpen)
        CloseLanguageDatabase();
    return text.isEmpty() ? fallback : text;
}

// True while a patient is current and the image names another one (ID or names differ).
bool belongsToAnotherPatient(const PatientRecord &p)
{
    const PatientRows &rows = PatientFields();
    const QString id = rows.text(PatientRows::PatientID).trimmed();
    const QString last = rows.text(PatientRows::LastName).trimmed();
    const QString first = rows.text(PatientRows::FirstName).trimmed();
    if (id.isEmpty() && last.isEmpty() && first.isEmpty())
        return false; // no current patient: the image is shown and becomes it
    return id.compare(p.PATID.trimmed(), Qt::CaseInsensitive) != 0 || last.compare(p.LastName, Qt::CaseInsensitive) != 0
           || first.compare(p.FirstName, Qt::CaseInsensitive) != 0;
}

bool importDicom(const QString &path, const QString &name, bool received, QString *notice);

} // namespace

bool ImportDicom(const QString &path, const QString &name)
{
    return importDicom(path, name, false, nullptr);
}

bool ImportReceivedDicom(const QString &path, const QString &name, QString *notice)
{
    return importDicom(path, name, true, notice);
}

namespace {

bool importDicom(const QString &path, const QString &name, bool received, QString *notice)
{
    static const QString source = QStringLiteral("MainForm ImportDicom");
    ImportServices &services = Imports();
    g_retryLater = false;
    switch (ImportJournal::settleLeftOver(path)) {
    case ImportJournal::LeftOver::Stored:
        return true;
    case ImportJournal::LeftOver::Unknown:
        g_retryLater = true;
        return false;
    case ImportJournal::LeftOver::None:
        break;
    }
    const QString folder = ImageStoreFolder();
    QDir().mkpath(folder);

    // Into the store under a valid UID of its own, with its row; only then does the incoming
    // file leave the scan folder. The file is read (and its pixels decoded) once: the image read
    // is the one that is shown and previewed.
    QString stored;
    QString uid;
    LibImagePtr image = std::make_shared<LibImage>();
    try {
        if (debugOn())
            LogDebug("Reading DICOM file " + name);
        image->ReadFile(path);
        if (debugOn())
            LogDebug("OK");
        LibImage &incoming = *image;
        const QString own = incoming.SopInstanceUid();
        uid = storeUid(incoming, folder);
        stored = folder + uid + ".dcm";
        QString error;
        if (!ImportJournal::begin(path, uid, stored, &error)) {
            LogError(-1, error + " (" + name + ")", source);
            return false;
        }
        ImportJournal::crashPoint("journal");
        try {
            if (uid == own) {
                if (!ScanFiles::placeCopy(path, stored, &error))
                    throw LibError(LibError::FileAccess, error);
            } else {
                // A new UID: the image is written anew.
                incoming.WriteFile(stored, true, incoming.TransferSyntaxUid());
            }
        } catch (...) {
            ImportJournal::removeStoredFile(stored);
            ImportJournal::end(path);
            throw;
        }
        incoming.SetStoredFile(stored);
        if (!registerStored(incoming, uid, stored, path)) {
            LogError(-1, QStringLiteral("Image ") + name + QStringLiteral(" not stored: its database row could not be written")
                             + (g_retryLater ? QStringLiteral(" (the database is busy; tried again later)") : QString()),
                     source);
            return false;
        }
        // The entry stays open while the source is there (the watcher, or the next start, removes it).
        if (QFile::remove(path) || !QFileInfo::exists(path)) {
            FileMove::syncFolder(QFileInfo(path).absolutePath());
            ImportJournal::crashPoint("source");
            ImportJournal::end(path);
        } else {
            LogError(-1, "Cannot delete the imported file " + path, source);
        }
    } catch (const LibError &e) {
        LogError(e.number(), e.description() + " (" + name + ")", source);
        return false;
    } catch (const std::exception &e) {
        LogError(-1, QString::fromLocal8Bit(e.what()) + " (" + name + ")", source);
        return false;
    }

    // Sent by a peer for another patient than the one on show: filed under its own patient, and
    // the strip, the viewer, the current patient and study stay as they are.
    if (received) {
        // Its Patient and Images rows are in place already (registered from its own header).
        const PatientRecord patient = PatientRecordOf(*image);
        if (belongsToAnotherPatient(patient)) {
            // Its preview, as the strip would write it, for the image list of that patient.
            if (image->HasPixelData())
                ExportFile(*image, PreviewPathFor(stored));
            if (notice) {
                const QString who = patient.FirstName.isEmpty() ? patient.LastName
                                                                 : patient.LastName + QStringLiteral(", ") + patient.FirstName;
                *notice = ImportTitleText(QStringLiteral("ReceivedOtherPatient"),
                                          QStringLiteral("Image of patient %name (ID %id) received and stored; the current patient stays."))
                              .replace(QStringLiteral("%name"), who)
                              .replace(QStringLiteral("%id"), patient.PATID);
            }
            if (debugOn())
                LogDebug("Received image " + uid + " filed under patient " + patient.PATID + " without being shown");
            return true;
        }
    }

    // Shown: a failing step is logged and the next one runs.
    try {
        if (debugOn())
            LogDebug("Creating preview image");
        saveImageOnShow();
        if (services.AddDicomStripEntry)
            services.AddDicomStripEntry(stored, image);
        if (debugOn())
            LogDebug("OK");
        if (services.LoadLastImage)
            services.LoadLastImage();
    } catch (const LibError &e) {
        LogError(e.number(), e.description(), source);
    }
    movePendingWorkingCopy();
    if (services.UpdateImageCountStatus)
        services.UpdateImageCountStatus();
    return true;
}

} // namespace
